#pragma once
// Normal mode as a run drives it (see arbitrage/mode.h): the momentum bot over the run's order
// book, journal and clock. Resume takes back what the state file holds for normal mode (a
// position on a pair no longer tracked keeps a stream of its own for its exits); every
// TRADING_CHECK_INTERVAL (5 s by default) on the run's clock (TimerFired) one cycle runs; each
// tracked pair has a single stream of its own.
//
// Threads: as Mode; the bot guards its own tables (trading.h).
#include <memory>
#include <string>
#include <vector>

#include "arbitrage/mode.h"
#include "trading/trading.h"

namespace trading {

class NormalMode : public arbitrage::Mode {
 public:
  explicit NormalMode(const arbitrage::ModeContext& context);

  std::vector<utils::HeldPosition> Resume(const std::vector<client::Balance>& balances) override;
  utils::Error PriceChanged(arbitrage::Symbol&) override { return {}; }
  void TimerFired() override { bot_->RunCycle(); }
  std::chrono::milliseconds Period() const override;
  void Stop() override { bot_->StopTrading(); }
  arbitrage::StreamPlan Streams() const override;
  // Each tracked pair, and a warning for one the order book does not have.
  std::vector<arbitrage::CheckLine> Check() const override;
  std::string Announcement() const override { return "Normal trading bot is running..."; }

  TradingBot& Bot() { return *bot_; }

 private:
  arbitrage::ModeContext context_;
  std::shared_ptr<TradingBot> bot_;
  std::vector<std::string> symbols_;  // streamed: the tracked pairs, then held pairs no longer tracked
};

// The registry's factory.
std::shared_ptr<arbitrage::Mode> NewNormalMode(const arbitrage::ModeContext& context);
// The base asset and the quote assets of the configuration.
std::set<std::string> NormalTradedAssets(const arbitrage::Orderbook& book, const utils::Config& config);
// The configuration's base asset, then the assets traded against it.
std::vector<std::string> NormalFundingAssets(const utils::Config& config);
// The configured amount of one purchase.
double NormalOrderAmount(const utils::Config& config);

}  // namespace trading
