#pragma once
// The one market-order path of every strategy: the quantity brought onto the symbol's lot
// step, the order sent, its response logged, failures returned. What differs between the
// triangle executor, the grid bot and the normal-mode bot (how the quantity is rounded, what
// is logged) is an OrderStyle; nothing else is strategy-specific.
//
// Thread safety: the functions keep no state of their own; a gateway is called from the
// thread that places the order (the exchange client serialises its requests itself).
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "arbitrage/decimal.h"
#include "client/client.h"
#include "client/records.h"
#include "currency/pairs.h"
#include "base/result.h"

namespace arbitrage {

class Symbol;

// How one strategy's orders are sized and logged.
struct OrderStyle {
  enum class Rounding {
    // Down to the lot step in exact decimals, written with the symbol's base precision and
    // read back (triangle legs, grid bot). Errors come back as they are.
    kLotStep,
    // StepSizeQuantityFloat, then formatted "%.<BasePrecision>f" (rounded to nearest) and
    // read back (normal mode). Errors are wrapped in "failed to apply step size to
    // quantity: %v" and "failed to format quantity with correct precision: %v".
    kLotStepThenPrecision,
  };
  enum class Dump {
    kOnSuccess,  // the response as tab-indented JSON when the order went through
    kAlways,     // the same, and the text null when the exchange call failed
    kNever,
  };
  Rounding rounding = Rounding::kLotStep;
  Dump dump = Dump::kOnSuccess;
  bool orderLine = true;         // "Order for %s placed. %s %s %s for %s %s at price %s %s" after the dump
  bool colouredSide = false;     // the side in the order line: "BUY" green, anything else red
  std::string_view priceUnit;    // the order line's last word; empty: the quote asset
  std::string_view noFillPrice;  // the price shown when the response has no fills
  // Sent even while the symbol is halted: the orders that settle what halted it (coins that
  // must be sold back). Every other order waits for the halt to end.
  bool whileHalted = false;
};

// Triangle legs: lot step; the dump and the order line (plain side, the quote asset, "-"
// without fills).
inline constexpr OrderStyle kTriangleOrders{OrderStyle::Rounding::kLotStep, OrderStyle::Dump::kOnSuccess, true,
                                            false, {}, "-"};
// Selling back what a failed triangle left: as a triangle leg, sent while the symbol is halted.
inline constexpr OrderStyle kRecoveryOrders{OrderStyle::Rounding::kLotStep, OrderStyle::Dump::kOnSuccess, true,
                                            false, {}, "-", true};
// Grid bot: lot step; the dump of every attempt (null when it failed), no order line.
inline constexpr OrderStyle kGridOrders{OrderStyle::Rounding::kLotStep, OrderStyle::Dump::kAlways, false, false,
                                        {}, "-"};
// Normal-mode bot: step then base precision; the dump only when verbose; the order line
// with a coloured side, ending in USDC ("n/a" without fills).
constexpr OrderStyle NormalOrders(bool verbose) {
  return OrderStyle{OrderStyle::Rounding::kLotStepThenPrecision,
                    verbose ? OrderStyle::Dump::kOnSuccess : OrderStyle::Dump::kNever, true, true, "USDC", "n/a"};
}

// The same style without the dump and the order line: a simulated order, which the bot
// reports in its own simulation lines.
constexpr OrderStyle Silent(OrderStyle style) {
  style.dump = OrderStyle::Dump::kNever;
  style.orderLine = false;
  return style;
}

// How long the outcome of an order whose answer was lost is looked for.
struct LookupTiming {
  std::chrono::milliseconds limit{30000};      // give up (outcome unknown) after this long
  std::chrono::milliseconds firstWait{250};    // between lookups, doubling each time
  std::chrono::milliseconds longestWait{4000};
  // An order the exchange still does not know this long after the lost answer was never
  // executed (earlier, it may still be on its way).
  std::chrono::milliseconds absentFor{3000};
};

// Where orders go: the exchange client, or a stand-in in tests. Place sends one MARKET order
// for symbol (upper case), side, quantity (decimal text) and the bot's client order id; it is
// called once per order and never retried. Lookup asks for the order with that client
// order id. Both answer as the exchange client does (see client::OrderReply). Trades reads
// the trades (fills) of an order by its exchange order id (client::Client::GetMyTrades);
// without it a looked-up order keeps its answer without fills.
struct OrderGateway {
  std::function<client::OrderReply(std::string_view symbol, std::string_view side, std::string_view quantity,
                                    std::string_view clientOrderId)>
      Place;
  std::function<client::OrderReply(std::string_view symbol, std::string_view clientOrderId)> Lookup;
  std::function<utils::Result<std::vector<client::Trade>>(std::string_view symbol, int64_t orderId)> Trades;
  LookupTiming timing;
};

// A client order id of this run: "vm" and eight hex digits drawn once per run, a dash and a
// counter ("vm3f9a12c4-17"); unique within the run and of the exchange's allowed form
// (^[a-zA-Z0-9-_]{1,36}$). Safe from any thread.
std::string NewClientOrderID();

// A gateway over the exchange client; the client must outlive it.
OrderGateway ClientGateway(client::Client& c);
// The same, sharing ownership of the client; a null client refuses every order.
OrderGateway ClientGateway(std::shared_ptr<client::Client> c);

// The result of one order: the response or the error, the quantity text and client order
// id that were sent (empty when no order went out, for example when the rounding failed).
struct OrderOutcome {
  client::OrderResponse response;
  utils::Error err;
  std::string quantity;
  std::string clientOrderId;
  // The answer was lost and a lookup found the order executed: the response is the
  // lookup's, with the order's trades as its fills (their real prices and commission).
  // When the trades could not be read (a warning says so), it has no fills.
  bool lookedUp = false;
  // The answer was lost and no lookup could tell what became of the order within the
  // timing's limit: it may or may not have been executed. Logged at error level with the
  // client order id, symbol, side and quantity; the symbol is halted (Symbol::Halted).
  bool unknown = false;
};

// The outcome of an order that was never sent, with its reason.
inline OrderOutcome NotSent(utils::Error err) {
  OrderOutcome out;
  out.err = std::move(err);
  return out;
}

// Places a MARKET order for quantity of the symbol's base (symbol text upper(base) +
// upper(quote)), rounded as the style says and sent as its shortest plain decimal text
// (never in exponent form) with a new client order id. Logs the response (and the order
// line) as the style says; a refusal is returned, not logged here (except the grid's "null"
// dump). When the answer is lost (see client::OrderReply::unknown) the order is looked up,
// with waits that double, until the exchange tells what became of it: executed (the
// lookup's response, its fills read from the order's trades, is logged and returned; the
// trades must add up to the executed quantity, or the response keeps no fills), not
// executed (an error), or, past the
// timing's limit, unknown (see OrderOutcome::unknown). The order itself is never sent
// twice. A halted symbol gets no order at all (an error).
OrderOutcome NewMarketOrder(const OrderGateway& gw, const Symbol& sym, std::string_view side, const Decimal& quantity,
                            const OrderStyle& style);
// The same for a float quantity (a non-finite one is an error; nothing is sent).
OrderOutcome NewMarketOrder(const OrderGateway& gw, const Symbol& sym, std::string_view side, double quantity,
                            const OrderStyle& style);

// NewMarketOrder in two halves, for an order sent by other means (an order written ahead of its
// answer, see client::Client::TrySendOrder). Prepare: the quantity rounded as kLotStep does, the
// halt checked, and the texts to send (quantity and a new client order id); an error when
// nothing may go out. Settle: what NewMarketOrder does with the answer to the order it sent
// (the lookup of a lost answer, the logs, the outcome).
OrderOutcome PrepareMarketOrder(const Symbol& sym, const Decimal& quantity, const OrderStyle& style);
OrderOutcome SettleMarketOrder(const OrderGateway& gw, const Symbol& sym, std::string_view side, OrderOutcome sent,
                               client::OrderReply reply, const OrderStyle& style);

// "Order for <symbol in cyan> placed. SIDE <executed> BASE for <quote amount> QUOTE at price
// <first fill price> <unit>", as the style says.
std::string OrderLine(const currency::Pair& pair, std::string_view side, const client::OrderResponse& r,
                      const OrderStyle& style = kTriangleOrders);

// What a filled order put in the account, in the asset it bought: a purchase's executedQty
// (the base) or a sale's cummulativeQuoteQty (the quote), less the fills' commission charged
// in that asset (letter case ignored; never below zero). A response without fills (a
// lookup's whose trades could not be read) is taken to have paid feeRate of it in that
// asset. Exact decimal arithmetic.
utils::Result<Decimal> ReceivedAmount(const client::OrderResponse& r, const currency::Pair& pair, bool buy,
                                      double feeRate = 0);

// An order's average price, cummulativeQuoteQty / executedQty in exact decimals (1 bought for
// 63001 is 63001, not the float quotient's neighbour); 0 when they do not read or nothing was
// executed.
double AveragePrice(const client::OrderResponse& r);

}  // namespace arbitrage
