// The grid bot's buy and sell orders, through the one market-order path.
#include "arbitrage/order.h"
#include "arbitrage/orderbook.h"
#include "grid/grid.h"
#include "logger/format.h"

namespace grid {

// A symbol that does not split, or is missing from the book, returns NotSent before anything
// reaches the gateway.
arbitrage::OrderOutcome GridTradingBot::executeOrder(const arbitrage::OrderGateway& gw, const std::string& symbol,
                                                     std::string_view side, double quantity) {
  auto [pair, perr] = parsePairFromSymbol(symbol);
  if (perr) return arbitrage::NotSent(perr);
  auto sym = OrderBook ? OrderBook->Find(symbol) : nullptr;
  if (!sym) return arbitrage::NotSent(utils::Error(logger::Sprintf("symbol %s not found in orderbook", symbol)));
  return arbitrage::NewMarketOrder(gw, *sym, side, quantity, orderStyle());
}

// An instant simulation sends nothing and instead opens and closes at the decision price.
bool GridTradingBot::sendsOrders() const {
  return !Config.GeneralConfig->SimulationMode || Config.GeneralConfig->RealisticFills();
}

arbitrage::OrderStyle GridTradingBot::orderStyle() const {
  return Config.GeneralConfig->SimulationMode ? arbitrage::Silent(arbitrage::kGridOrders) : arbitrage::kGridOrders;
}

// Goes straight through Orders, not the recording gateway, so nothing is noted in the state file.
// Only the error is returned; the fill figures are discarded.
utils::Error GridTradingBot::executeBuyOrder(const std::string& symbol, double quantity) {
  return executeOrder(Orders, symbol, "BUY", quantity).err;
}

utils::Error GridTradingBot::executeSellOrder(const std::string& symbol, double quantity) {
  return executeOrder(Orders, symbol, "SELL", quantity).err;
}

}  // namespace grid
