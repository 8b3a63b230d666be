// The normal-mode bot's market orders, through the one market-order path.
#include "arbitrage/order.h"
#include "arbitrage/orderbook.h"
#include "logger/format.h"
#include "trading/trading.h"

namespace trading {

utils::Result<client::OrderResponse> TradingBot::NewMarketOrder(const currency::Pair& pair, std::string_view dir,
                                                                double qty) {
  std::string key = arbitrage::PairKey(pair);
  auto symbol = ob->Find(key);
  if (!symbol) return utils::Fail<client::OrderResponse>(logger::Sprintf("symbol %s not found in orderbook", key));
  auto order = arbitrage::NewMarketOrder(Orders, *symbol, dir, qty,
                                         arbitrage::NormalOrders(cfg.GeneralConfig->VerboseLogging));
  return {std::move(order.response), order.err};
}

}  // namespace trading
