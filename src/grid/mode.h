#pragma once
// Grid mode as a run drives it (see arbitrage/mode.h): the grid bot over the run's order book,
// journal and clock. Resume takes back what the state file holds for grid mode; Start chooses the
// symbols; every GRID_CHECK_INTERVAL on the run's clock (TimerFired) one cycle runs; every symbol
// of the order book is kept current on combined streams.
//
// Threads: as Mode; the bot guards its own tables (grid.h).
#include <memory>

#include "arbitrage/mode.h"
#include "grid/grid.h"

namespace grid {

class GridMode : public arbitrage::Mode {
 public:
  explicit GridMode(const arbitrage::ModeContext& context);

  std::vector<utils::HeldPosition> Resume(const std::vector<client::Balance>& balances) override;
  bool Start() override;
  utils::Error PriceChanged(arbitrage::Symbol&) override { return {}; }
  void TimerFired() override;
  std::chrono::milliseconds Period() const override;
  utils::PeriodicTask::Phase TimerPhase() const override { return utils::PeriodicTask::Phase::kRestartPhase; }
  void Stop() override;
  arbitrage::StreamPlan Streams() const override;
  // The USDC symbols it would watch, the streams; a refusal when there is none.
  std::vector<arbitrage::CheckLine> Check() const override;
  std::string Announcement() const override { return "Grid trading bot is running..."; }

  GridTradingBot& Bot() { return *bot_; }

 private:
  arbitrage::ModeContext context_;
  std::shared_ptr<GridTradingBot> bot_;
  GridSettings settings_;
};

// The registry's factory.
std::shared_ptr<arbitrage::Mode> NewGridMode(const arbitrage::ModeContext& context);
// The assets of the order book's USDC symbols.
std::set<std::string> GridTradedAssets(const arbitrage::Orderbook& book, const utils::Config& config);

}  // namespace grid
