// The grid bot's buy and sell orders, through the one market-order path.
#include "arbitrage/order.h"
#include "arbitrage/orderbook.h"
#include "grid/grid.h"
#include "logger/format.h"

namespace grid {

utils::Result<client::OrderResponse> GridTradingBot::executeOrder(const std::string& symbol, std::string_view side,
                                                                  double quantity) {
  auto [pair, perr] = parsePairFromSymbol(symbol);
  if (perr) return {{}, perr};
  auto sym = OrderBook ? OrderBook->Find(symbol) : nullptr;
  if (!sym) return {{}, utils::Error(logger::Sprintf("symbol %s not found in orderbook", symbol))};
  auto order = arbitrage::NewMarketOrder(Orders, *sym, side, quantity, arbitrage::kGridOrders);
  return {std::move(order.response), order.err};
}

utils::Error GridTradingBot::executeBuyOrder(const std::string& symbol, double quantity) {
  return executeOrder(symbol, "BUY", quantity).err;
}

utils::Error GridTradingBot::executeSellOrder(const std::string& symbol, double quantity) {
  return executeOrder(symbol, "SELL", quantity).err;
}

}  // namespace grid
