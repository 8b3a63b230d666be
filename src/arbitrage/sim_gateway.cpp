// Simulated market orders filled at the order book's best prices.
#include "arbitrage/sim_gateway.h"

#include <atomic>

#include "arbitrage/decimal.h"
#include "arbitrage/fill_model.h"
#include "arbitrage/orderbook.h"
#include "base/parse.h"

namespace arbitrage {

namespace {

// A reply with only an error set; Place returns it for a symbol with no price or not in the book,
// an unreadable quantity, or a fill the symbol's rules refuse.
client::OrderReply refused(std::string text) {
  client::OrderReply r;
  r.err = utils::Error(std::move(text));
  return r;
}

// a x b in exact decimals, from the shortest texts of the two floats (the exchange's figures
// are decimal: 1.5 at 10.1 is 15.15, not the float product).
std::string product(double a, double b) {
  auto [x, xerr] = Decimal::FromFloat(a);
  auto [y, yerr] = Decimal::FromFloat(b);
  // If either float fails to convert or the decimal product fails, the plain text of the float
  // product is used instead.
  if (!xerr && !yerr) {
    if (auto [p, err] = x.Mul(y); !err) return p.String();
  }
  return PlainFloatText(a * b);
}

// The answer of a filled (or expired) market order with its one fill.
client::OrderResponse answer(const Symbol& sym, std::string_view side, std::string_view quantity,
                             std::string_view clientOrderId, int64_t orderId, double price, double feeRate,
                             const SimulatedFill& f) {
  const bool buy = side == "BUY";
  client::OrderResponse r;
  r.Symbol = sym.Pair.String();
  r.OrderID = orderId;
  r.OrderListID = -1;
  r.ClientOrderID = std::string(clientOrderId);
  r.Price = "0";
  r.OrigQuantity = std::string(quantity);
  r.ExecutedQuantity = PlainFloatText(f.quantity);
  r.CummulativeQuoteQuantity = product(f.quantity, price);
  // Any unfilled remainder reports the order as EXPIRED, even when part of it executed.
  r.Status = f.unfilled > 0 ? "EXPIRED" : "FILLED";
  r.TimeInForce = "GTC";
  r.Type = "MARKET";
  r.Side = std::string(side);
  r.SelfTradePreventionMode = "EXPIRE_MAKER";
  client::Fill fill;
  fill.Price = PlainFloatText(price);
  fill.Quantity = r.ExecutedQuantity;
  // The fee, in the asset the order received.
  fill.Commission = product(buy ? f.quantity : utils::ParseFloat64(r.CummulativeQuoteQuantity).value, feeRate);
  fill.CommissionAsset = buy ? sym.Pair.Base.String() : sym.Pair.Quote.String();
  r.Fills.push_back(std::move(fill));
  return r;
}

}  // namespace

OrderGateway SimulatedGateway(std::shared_ptr<const Orderbook> book, double feeRate) {
  // Shared by every copy of the Place lambda; atomic so concurrent orders get distinct ids, the
  // first being 1 because of the pre-increment below.
  auto ids = std::make_shared<std::atomic<int64_t>>(0);
  OrderGateway gw;
  gw.Place = [book, feeRate, ids](std::string_view symbol, std::string_view side, std::string_view quantity,
                                  std::string_view clientOrderId) {
    auto sym = book ? book->Find(symbol) : nullptr;
    double price = 0, bestQty = 0;
    if (!sym || !sym->LoadTradingQuote(side == "BUY", price, bestQty))
      return refused("the simulated exchange has no price for " + std::string(symbol));
    auto [wanted, err] = utils::ParseFloat64(quantity);
    if (err) return refused("the simulated exchange cannot read the quantity " + std::string(quantity));
    // The price and quantity read at the line above are the ones the fill uses, so one order sees
    // one snapshot of the best level.
    const SimulatedFill f = FillQuantityAtBest(*sym, side == "BUY", price, bestQty, wanted, 1 - feeRate);
    if (f.refusal != LegRefusal::kNone)
      return refused("the simulated exchange refused the order: " + std::string(RefusalText(f.refusal)));
    client::OrderReply r;
    r.value = answer(*sym, side, quantity, clientOrderId, ++*ids, price, feeRate, f);
    return r;
  };
  // Reports the no-such-order code along with the error, for any symbol and id.
  gw.Lookup = [](std::string_view, std::string_view) {
    client::OrderReply r;
    r.err = utils::Error("the simulated exchange has no such order");
    r.code = client::OrderReply::kNoSuchOrderCode;
    return r;
  };
  // A default result: no trades.
  gw.Trades = [](std::string_view, int64_t) { return utils::Result<std::vector<client::Trade>>{}; };
  return gw;
}

}  // namespace arbitrage
