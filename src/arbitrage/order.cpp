#include "arbitrage/order.h"

#include "arbitrage/decimal.h"
#include "arbitrage/orderbook.h"
#include "base/text.h"
#include "client/client.h"
#include "logger/colors.h"
#include "logger/format.h"
#include "logger/logger.h"

namespace arbitrage {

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
