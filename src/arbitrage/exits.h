#pragma once
// What the grid and normal bots share to keep coins they bought under management: the exit
// sale that a halted symbol still gets, one look-up of an order whose outcome is not known,
// the write-ahead hook that records an order before it goes out, the back-off of a failed sell,
// and the REST price of a symbol whose stream prices may be stale.
//
// Thread safety: no state of its own; called from the bot's cycle thread.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "arbitrage/order.h"
#include "utils/state_store.h"
#include "client/records.h"
#include "base/result.h"

namespace arbitrage {

class Orderbook;
class Symbol;

// A sale of coins a position holds, through NewMarketOrder. A halted symbol (Symbol::Halted)
// gets no new position, but the coins already held are still sold: the order then goes out
// through a copy of the symbol's rules, and an unknown outcome halts the symbol as usual. The
// caller warns about the halt; the order is still sent only once.
OrderOutcome ExitSale(const OrderGateway& gw, const Symbol& sym, double quantity, const OrderStyle& style);

// What a sale of executed (its executedQty text) left of held coins, in exact decimals (a float
// difference could fall a lot step short); 0 when it sold them all or the figures do not read.
double SaleRest(double held, std::string_view executed);
// The share of held coins that a sale of executed sold at price: executed / held when the sale
// sold less than held and the rest, cut to the symbol's lot step, is still an order its rules
// allow (its minimum quantity and, at price, its minimum notional); otherwise 1 (all of them: the
// rest is too little to sell and stays in the account as dust).
double SoldShare(const Symbol& sym, double held, std::string_view executed, double price);

// What one look-up of an order by its client order id told.
struct LookedUp {
  enum class State {
    kExecuted,     // final and filled (some or all): response holds the exchange's figures
    kNotExecuted,  // final without any fill, or unknown to the exchange
    kUnknown,      // no answer, or not final yet: err says why
  };
  State state = State::kUnknown;
  client::OrderResponse response;
  utils::Error err;
};
// One look-up (no waiting, no retry). REQUIRES: the order was sent long enough ago that the
// exchange knows it if it ever reached it (its "no such order" then means it never did).
LookedUp LookUpOnce(const OrderGateway& gw, std::string_view symbol, std::string_view clientOrderId);
// The same; once the outcome is known, the halt the order's lost answer opened on the symbol of
// book (if any) is lifted, with an info line when it was the last.
LookedUp LookUpOnce(const OrderGateway& gw, const Orderbook* book, std::string_view symbol,
                    std::string_view clientOrderId);

// Called with every order just before it is sent (symbol, side, quantity, client order id). An
// error keeps the order from being sent: Place then answers that error (not sent, so the outcome
// is known).
using BeforeSend =
    std::function<utils::Error(std::string_view, std::string_view, std::string_view, std::string_view)>;
// The gateway with before() called ahead of each Place; gw must outlive the copy's use.
OrderGateway WithBeforeSend(const OrderGateway& gw, BeforeSend before);

// The gateway of a bot that keeps a state file: every order is noted in store (owned by owner,
// at now()) before it is sent, so that after a crash the next start looks it up. A buy whose note
// cannot be written is not sent (a crash could make the bot forget it); a sell still is (it ends
// a holding). Both failures are logged at error level. store null: gw unchanged.
OrderGateway RecordingGateway(const OrderGateway& gw, utils::StateStore* store, std::string_view owner,
                              std::function<std::chrono::system_clock::time_point()> now);

// How long a position waits after its failures-th failed sell in a row (1, 2, ...): 2 s,
// doubling, at most 5 minutes.
inline constexpr std::chrono::seconds kFirstSellRetry{2};
inline constexpr std::chrono::seconds kLongestSellRetry{300};
std::chrono::seconds SellRetryWait(int failures);

// The book ticker of one symbol from the exchange's REST API (GET ticker/bookTicker?symbol=).
using TickerFetch = std::function<utils::Result<client::BookTicker>(std::string_view symbol)>;

}  // namespace arbitrage
