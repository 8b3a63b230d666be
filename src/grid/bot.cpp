/*
 * Builds the grid trading bot and starts its periodic trading cycle. NewGridSettings turns the
 * config's grid section into GridSettings and replaces an out-of-range check interval. The
 * constructor picks the order gateway once: simulated against the orderbook, or live through the
 * client. PrepareGridTrading loads the symbols into ActiveSymbols under mu_, and every cycle reads
 * them. StartGridTrading runs that preparation first and starts the periodic task only if it
 * succeeds. Stop, which the destructor also calls, halts the task.
 */
#include <mutex>

#include "arbitrage/order.h"
#include "arbitrage/orderbook.h"
#include "arbitrage/sim_gateway.h"
#include "client/client.h"
#include "grid/grid.h"
#include "logger/colors.h"
#include "logger/logger.h"

namespace grid {

// config.GridConfig is dereferenced without a check, so the config must carry a grid section.
GridSettings NewGridSettings(const utils::Config& config) {
  const auto& g = *config.GridConfig;
  GridSettings c;
  c.MinPriceChange = g.GridMinPriceChange;
  c.ProfitTarget = g.GridProfitTarget;
  c.StopLoss = g.GridStopLoss;
  c.MaxHoldTime = g.GridMaxHoldTime;
  c.MaxPositions = g.GridMaxPositions;
  c.CheckInterval = g.GridCheckInterval;
  // Only the check interval is validated; the other settings pass through unchanged. A value of 0,
  // a negative value, or one above kMaxCheckInterval becomes kDefaultCheckInterval.
  if (c.CheckInterval <= 0 || c.CheckInterval > kMaxCheckInterval) {
    // A periodic timer needs a positive period that the clock can add: never spin, never stop.
    logger::WarningFmt("GRID_CHECK_INTERVAL must be between 1 and %d seconds (got %d); using %d", kMaxCheckInterval,
                       c.CheckInterval, kDefaultCheckInterval);
    c.CheckInterval = kDefaultCheckInterval;
  }
  return c;
}

GridTradingBot::GridTradingBot(utils::Config config, std::shared_ptr<client::Client> client,
                               std::shared_ptr<arbitrage::Orderbook> orderbook,
                               std::shared_ptr<logger::Logger> tradeLogger)
    : Config(std::move(config)),
      Client(std::move(client)),
      OrderBook(std::move(orderbook)),
      TradeLogger(std::move(tradeLogger)) {
  // The choice between simulated and live is made once, here, from SimulationMode. The simulated
  // gateway fills orders against OrderBook using FeeRate.
  Orders = Config.GeneralConfig->SimulationMode
               ? arbitrage::SimulatedGateway(OrderBook, Config.GeneralConfig->FeeRate)
               : arbitrage::ClientGateway(Client);
  // The client is captured by value, so the lambda holds its own reference to it. With a null
  // client the lambda returns an error result instead of making a call.
  FetchTicker = [c = Client](std::string_view symbol) {
    if (!c) return utils::Result<client::BookTicker>{{}, utils::Error("no exchange client")};
    return c->GetBookTicker(symbol);
  };
}

// The task's callback captures this, so stopping the task here keeps any cycle from running on a
// destroyed bot.
GridTradingBot::~GridTradingBot() { Stop(); }

std::shared_ptr<GridTradingBot> NewGridTradingBot(utils::Config config, std::shared_ptr<client::Client> client,
                                                  std::shared_ptr<arbitrage::Orderbook> orderbook,
                                                  std::shared_ptr<logger::Logger> tradeLogger) {
  return std::make_shared<GridTradingBot>(std::move(config), std::move(client), std::move(orderbook),
                                          std::move(tradeLogger));
}

utils::Error GridTradingBot::StartGridTrading() {
  GridSettings settings;
  // If preparation fails, the error is returned and no cycle starts.
  if (auto err = PrepareGridTrading(&settings)) return err;
  tradingLoop(settings);
  return {};
}

utils::Error GridTradingBot::PrepareGridTrading(GridSettings* out) {
  GridSettings settings = NewGridSettings(Config);
  if (out) *out = settings;
  logger::Info(logger::Green("Starting Grid Trading Bot..."));
  logger::InfoFmt("Grid Config: MinChange=%.2f%%, ProfitTarget=%.2f%%, StopLoss=%.2f%%, MaxPositions=%d",
                  settings.MinPriceChange * 100, settings.ProfitTarget * 100, settings.StopLoss * 100,
                  settings.MaxPositions);

  auto symbols = getAvailableSymbols();
  // An empty symbol list is an error, so no cycle is ever started with nothing to watch.
  if (symbols.empty()) return utils::Error("no symbols available for trading");

  logger::InfoFmt("Monitoring %d symbols for trading opportunities", symbols.size());
  for (const auto& s : symbols) logger::DebugFmt("Monitoring symbol: %s", s);
  {
    // The lock is needed because a running cycle reads ActiveSymbols while holding mu_.
    std::unique_lock lk(mu_);
    ActiveSymbols = std::move(symbols);
  }
  return {};
}

void GridTradingBot::Stop() { cycle_.Stop(); }

// settings is copied into the task, so the callback does not depend on the caller's argument.
void GridTradingBot::tradingLoop(const GridSettings& settings) {
  // After a cycle that overran the interval, the next one runs at once and the interval is
  // counted again from there.
  cycle_.Start(std::chrono::seconds(settings.CheckInterval), utils::PeriodicTask::Phase::kRestartPhase,
               [this, settings] { processTradingCycle(settings); });
}

}  // namespace grid
