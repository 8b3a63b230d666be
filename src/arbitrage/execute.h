#pragma once
// Live execution of a triangle's legs: the MARKET_LOT_SIZE check before each leg
// and the reversal of the leg just executed when the next one breaks it.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "arbitrage/decimal.h"
#include "arbitrage/order.h"

#include "arbitrage/orderbook.h"
#include "arbitrage/triangle.h"
#include "client/records.h"
#include "base/result.h"

namespace client {
class Client;
}

namespace arbitrage {

// value: amount fits the symbol's MARKET_LOT_SIZE maxQty. For a BUY the amount is a
// quote amount, turned into a base quantity at the best ask (no ticker: passes).
// A symbol without a maximum always passes; an amount equal to it passes. Exceeding
// gives false and "quantity %s is larger than MARKET_LOT_SIZE maxQuantity %s".
utils::Result<bool> checkMarketLotSize(const Symbol& symbol, const Path& path, double amount);

// Leg A of a live triangle, sent ahead of the rest from the deciding thread (see
// Triangle::sendFirstLeg): its plan, the order as sent, and its answer still to be read.
struct FirstLeg {
  std::shared_ptr<Symbol> symbol;
  LegPlan plan;
  OrderOutcome order;  // the quantity text and client order id sent
  client::PendingOrder pending;
};

// The amount carried from one leg into the next, as text: shown is the figure the log
// lines use (the previous leg's executedQty, or after the second leg its
// cummulativeQuoteQty when that leg's quote is the third leg's base); received is what the
// account actually got in the asset the next leg spends (a purchase's executed quantity or a
// sale's proceeds, less the commission charged in that asset), which is what is spent.
struct Carried {
  std::string shown;
  std::string received;
};

// What a leg's order reports beside its result: the quantity it sent (empty when no order
// was worked out); whether its answer was lost and a lookup found it executed (lookedUp: the
// response has no fills) or could not tell (unknown: the symbol is halted); and the error of
// a reversal of the previous leg that failed (that leg's coins then stay in the account).
struct LegReport {
  std::string quantity;
  std::string clientOrderId;  // of the order sent (empty when none was)
  bool lookedUp = false;
  bool unknown = false;
  utils::Error rollbackErr;
  // The previous leg's reversal, when one filled: what it answered (what it gave back is read
  // from it).
  std::optional<client::OrderResponse> reversal;
};

// Executes path, spending carried.received, when it passes the lot-size check. When the
// check fails, or the leg itself fails (refused, no price, a rounding error), reverses the
// previous leg with one opposite market order for what that leg put in the account (cut to
// the lot step; a sale is bought back with its proceeds at the best ask) and returns the
// leg's error (no response). A failed reversal is logged at error level. A leg whose outcome
// stayed unknown is not followed by a reversal: nobody knows what the account holds.
utils::Result<client::OrderResponse> tryExecutePathWithRollback(const OrderGateway& gw, const Symbol& prevSymbol,
                                                                const Path& prevPath, const Symbol& symbol,
                                                                const Path& path, const Carried& carried,
                                                                LegReport* report = nullptr);

// The reversal of a filled leg on its own: sells what a purchase received, or buys back with
// what a sale brought in. A failure is logged at error level and returned; a reversal that
// filled is answered in *done when done is given.
utils::Error reverseLeg(const OrderGateway& gw, const Symbol& prevSymbol, const Path& prevPath,
                        const Carried& carried, const OrderStyle& style = kTriangleOrders,
                        std::optional<client::OrderResponse>* done = nullptr);

// Live mode's check before a profitable triangle takes the execution slot: false when a leg's
// symbol is halted (see Symbol::Halted) or has no LOT_SIZE filter (its quantities cannot be
// sized; one warning per symbol). Simulation does not ask.
bool LegsTradable(const Triangle& t, Orderbook& ob);

}  // namespace arbitrage
