// The normal-mode bot's market orders, through the one market-order path.
#include "arbitrage/order.h"
#include "arbitrage/orderbook.h"
#include "logger/format.h"
#include "trading/trading.h"

namespace trading {

// Gives the outcome as NotSent with an error when the pair's key is missing from the order book.
// Otherwise the order goes through the given gateway, so callers choose between Orders and
// recordingGateway().
arbitrage::OrderOutcome TradingBot::placeOrder(const arbitrage::OrderGateway& gw, const currency::Pair& pair,
                                               std::string_view dir, double qty) {
  std::string key = arbitrage::PairKey(pair);
  auto symbol = ob->Find(key);
  if (!symbol) return arbitrage::NotSent(utils::Error(logger::Sprintf("symbol %s not found in orderbook", key)));
  return arbitrage::NewMarketOrder(gw, *symbol, dir, qty, orderStyle());
}

bool TradingBot::sendsOrders() const {
  // A live run always sends orders. In a simulation, RealisticFills alone decides.
  return !cfg.GeneralConfig->SimulationMode || cfg.GeneralConfig->RealisticFills();
}

arbitrage::OrderStyle TradingBot::orderStyle() const {
  const auto style = arbitrage::NormalOrders(cfg.GeneralConfig->VerboseLogging);
  return cfg.GeneralConfig->SimulationMode ? arbitrage::Silent(style) : style;
}

utils::Result<client::OrderResponse> TradingBot::NewMarketOrder(const currency::Pair& pair, std::string_view dir,
                                                                double qty) {
  // This uses Orders, not recordingGateway(), so the order is not noted in the state file.
  auto order = placeOrder(Orders, pair, dir, qty);
  // Only the response and the error are kept. The outcome's client order id and its unknown and
  // looked-up flags are dropped.
  return {std::move(order.response), order.err};
}

}  // namespace trading
