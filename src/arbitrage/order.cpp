#include "arbitrage/order.h"

#include "arbitrage/decimal.h"
#include "arbitrage/orderbook.h"
#include "base/text.h"
#include "client/client.h"
#include "logger/colors.h"
#include "logger/format.h"
#include "logger/logger.h"

namespace arbitrage {

namespace {

// The commission of an order's fills charged in asset (letter case ignored).
utils::Result<Decimal> commissionIn(const client::OrderResponse& r, std::string_view asset) {
  Decimal total;
  const std::string wanted = utils::Upper(asset);
  for (const auto& fill : r.Fills) {
    if (utils::Upper(fill.CommissionAsset) != wanted) continue;
    auto [c, err] = Decimal::Parse(fill.Commission);
    if (err) return {Decimal(), err};
    auto [sum, addErr] = total.Add(c);
    if (addErr) return {Decimal(), addErr};
    total = sum;
  }
  return utils::Ok(total);
}

}  // namespace

utils::Result<Decimal> ReceivedAmount(const client::OrderResponse& r, const currency::Pair& pair, bool buy) {
  auto [gross, err] = Decimal::Parse(buy ? r.ExecutedQty() : r.CummulativeQuoteQty());
  if (err) return {Decimal(), err};
  auto [fee, feeErr] = commissionIn(r, buy ? pair.Base.Symbol : pair.Quote.Symbol);
  if (feeErr) return {Decimal(), feeErr};
  auto [net, subErr] = gross.Sub(fee);
  if (subErr) return {Decimal(), subErr};
  if (net.Sign() < 0) return utils::Ok(Decimal());
  return utils::Ok(net);
}

std::string OrderLine(const currency::Pair& pair, std::string_view side, const client::OrderResponse& r) {
  std::string symbol = PairKey(pair);
  std::string cyan = logger::Colored(logger::kCyan, symbol);
  std::string base = utils::Upper(pair.Base.Symbol);
  std::string quote = utils::Upper(pair.Quote.Symbol);
  std::string price = r.Fills.empty() ? std::string("-") : r.Fills.front().Price;
  return logger::Sprintf("Order for %s placed. %s %s %s for %s %s at price %s %s", cyan, side, r.ExecutedQty(), base,
                         r.CummulativeQuoteQty(), quote, price, quote);
}

void LogOrder(const currency::Pair& pair, std::string_view side, const client::OrderResponse& r) {
  logger::Info(client::IndentedJSON(r));
  logger::Info(OrderLine(pair, side, r));
}

utils::Result<client::OrderResponse> NewMarketOrder(client::Client& c, const currency::Pair& pair,
                                                    std::string_view side, std::string_view quantity) {
  std::string symbol = PairKey(pair);
  auto [resp, err] = c.CreateMarketOrder(symbol, side, quantity);
  if (err) return {client::OrderResponse{}, err};
  LogOrder(pair, side, resp);
  return utils::Ok(std::move(resp));
}

utils::Result<client::OrderResponse> NewMarketOrder(client::Client& c, const currency::Pair& pair,
                                                    std::string_view side, double quantity) {
  return NewMarketOrder(c, pair, side, std::string_view(PlainFloatText(quantity)));
}

}  // namespace arbitrage
