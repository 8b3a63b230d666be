/*
 * Gathers the order helpers the bots share. A sale can still go out for a halted symbol through a
 * copied rule set, and a partial sale's remainder is worked out in exact decimals. One lookup
 * sorts an order into executed, not executed or unknown, and can lift a halt. A gateway's Place
 * can be wrapped so a state-file note is written before every order.
 */
#include "arbitrage/exits.h"

#include <algorithm>

#include "arbitrage/decimal.h"
#include "arbitrage/orderbook.h"
#include "arbitrage/rounding.h"
#include "base/parse.h"
#include "logger/events.h"
#include "logger/logger.h"

namespace arbitrage {

namespace {

// Statuses after which an order can no longer fill; any other status leaves a lookup's outcome
// unknown.
bool finalState(std::string_view status) {
  return status == "FILLED" || status == "CANCELED" || status == "EXPIRED" || status == "REJECTED" ||
         status == "EXPIRED_IN_MATCH";
}

}  // namespace

OrderOutcome ExitSale(const OrderGateway& gw, const Symbol& sym, double quantity, const OrderStyle& style) {
  if (!sym.Halted.load(std::memory_order_relaxed)) return NewMarketOrder(gw, sym, "SELL", quantity, style);
  // The order path refuses a halted symbol outright; the exit goes through the same rules on
  // a symbol of its own.
  Symbol rules;
  // Only the pair, precisions, filter and warning flag are copied; Halted is not, so
  // NewMarketOrder does not refuse the copy.
  rules.Pair = sym.Pair;
  rules.BasePrecision = sym.BasePrecision;
  rules.QuotePrecision = sym.QuotePrecision;
  rules.Filter = sym.Filter;
  rules.WarnedNoLotSize.store(sym.WarnedNoLotSize.load());
  rules.PrepareRules();
  OrderOutcome out = NewMarketOrder(gw, rules, "SELL", quantity, style);
  // The copy halts when the sale's outcome stays unknown; that halt is carried onto the real
  // symbol under the same client order id, so a later lookup can lift it.
  if (rules.Halted.load(std::memory_order_relaxed)) sym.Halt(out.clientOrderId);
  return out;
}

double SaleRest(double held, std::string_view executed) {
  auto [h, herr] = Decimal::FromFloat(held);
  auto [x, xerr] = Decimal::Parse(executed);
  // An executed figure equal to or above held leaves nothing: held 1.5 and executed 1.5 give 0,
  // while executed 1.2 gives exactly 0.3.
  if (herr || xerr || !(x < h)) return 0;
  auto [rest, err] = h.Sub(x);
  return err ? 0 : rest.Float();
}

double SoldShare(const Symbol& sym, double held, std::string_view executed, double price) {
  const double sold = utils::ParseFloat64(executed).value;
  const double rest = SaleRest(held, executed);
  // A sale that executed nothing, or left nothing, counts as having sold everything.
  if (!(sold > 0) || !(rest > 0)) return 1;
  auto [cut, err] = StepSizeQuantityFloat(sym, rest);
  const LegRules& r = sym.rules();
  // Example: held 10, executed 4, price 2, and a rest of 6 cut to the step. With minQty 1 and
  // minNotional 5, 6 × 2 = 12 passes, giving 0.4. A rest below minQty gives 1.
  return !err && cut > 0 && cut >= r.minQty && cut * price >= r.minNotional ? sold / held : 1;
}

LookedUp LookUpOnce(const OrderGateway& gw, std::string_view symbol, std::string_view clientOrderId) {
  LookedUp out;
  if (!gw.Lookup) {
    out.err = utils::Error("no order lookup");
    return out;
  }
  client::OrderReply r = gw.Lookup(symbol, clientOrderId);
  if (r.err) {
    out.err = r.err;
    // A "no such order" answer keeps its error but counts as not executed.
    if (r.NoSuchOrder()) out.state = LookedUp::State::kNotExecuted;
    return out;
  }
  if (!finalState(r.value.Status)) {
    out.err = utils::Error("order " + std::string(clientOrderId) + " is " + r.value.Status);
    return out;
  }
  auto [executed, err] = Decimal::Parse(r.value.ExecutedQty());
  // A final order whose executed figure is zero or unreadable, for example CANCELED with no fill,
  // counts as not executed.
  out.state = !err && executed.Sign() > 0 ? LookedUp::State::kExecuted : LookedUp::State::kNotExecuted;
  out.response = std::move(r.value);
  return out;
}

OrderGateway WithBeforeSend(const OrderGateway& gw, BeforeSend before) {
  OrderGateway out = gw;
  // gw is captured by reference, so each call goes through gw's Place as it is at that moment.
  out.Place = [&gw, before = std::move(before)](std::string_view symbol, std::string_view side,
                                                std::string_view quantity, std::string_view clientOrderId) {
    if (auto err = before ? before(symbol, side, quantity, clientOrderId) : utils::Error(); err)
      return client::OrderReply{{}, err, false, 0};
    if (!gw.Place) return client::OrderReply{{}, utils::Error("no exchange client"), false, 0};
    return gw.Place(symbol, side, quantity, clientOrderId);
  };
  return out;
}

std::chrono::seconds SellRetryWait(int failures) {
  std::chrono::seconds wait = kFirstSellRetry;
  // Failures 1, 2, 3 give 2, 4 and 8 s. Doubling stops once 300 s is reached, so 9 failures give
  // 300 rather than 512.
  for (int i = 1; i < failures && wait < kLongestSellRetry; ++i) wait *= 2;
  return std::min(wait, kLongestSellRetry);
}

LookedUp LookUpOnce(const OrderGateway& gw, const Orderbook* book, std::string_view symbol,
                    std::string_view clientOrderId) {
  LookedUp out = LookUpOnce(gw, symbol, clientOrderId);
  // An unknown outcome leaves any halt in place, as does a call without a book.
  if (out.state == LookedUp::State::kUnknown || !book) return out;
  if (const Symbol* sym = book->Lookup(symbol); sym && sym->Lift(clientOrderId)) {
    logger::InfoFmt("The outcome of order %s is known: %s is traded again", clientOrderId, symbol);
    logger::AnnounceHaltEnd(symbol, "the outcome of order " + std::string(clientOrderId) + " is known");
  }
  return out;
}

OrderGateway RecordingGateway(const OrderGateway& gw, utils::StateStore* store, std::string_view owner,
                              std::function<std::chrono::system_clock::time_point()> now) {
  if (!store) return gw;
  return WithBeforeSend(gw, [store, owner = std::string(owner), now = std::move(now)](
                                std::string_view symbol, std::string_view side, std::string_view quantity,
                                std::string_view clientOrderId) {
    auto err = store->AddUnknownOrder(utils::UnknownOrder{owner, std::string(symbol), std::string(side),
                                                          std::string(clientOrderId), std::string(quantity), now()});
    if (!err) return utils::Error();
    logger::ErrorFmt("Failed to write the state file %s: %v", store->Path(), err);
    // Only a BUY is stopped by a failed note; any other side is still sent.
    if (side == "BUY") return utils::Error("not sent: the state file cannot be written: " + err.Text());
    return utils::Error();
  });
}

}  // namespace arbitrage
