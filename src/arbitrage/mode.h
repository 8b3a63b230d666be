#pragma once
// One shape for every mode: the parts of a run a mode is built over (ModeContext), and what a
// run asks of the mode (Mode) in this order:
//
//   Prepare  -> (the live run checks the account)  -> Resume (live, with a state file)
//   -> Start -> the streams of Streams() open, Announcement() is logged, TimerFired every
//   Period() -> ... a signal, a failed stream or the end of a recording -> Stop.
//
// The live run (app/run_mode.cpp) drives it on the exchange's streams and the wall clock; the
// replay (tools/replay) drives the same object on a recording and the recording's clock. The
// mode registry (app/registry.h) maps each mode's name to its factory.
//
// Threads: Prepare, Resume, Start and Stop run on the run's thread; see MarketListener for the
// rest. The context's parts are set before Prepare and not changed afterwards.
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "arbitrage/listener.h"
#include "arbitrage/timers.h"
#include "base/clock.h"
#include "base/periodic.h"
#include "client/records.h"
#include "utils/config.h"
#include "utils/state_store.h"

namespace client {
class Client;
}
namespace logger {
class Logger;
}

namespace arbitrage {

class Orderbook;

using WallClock = utils::WallClock;

// The parts a mode is built over.
struct ModeContext {
  utils::Config config;
  std::shared_ptr<Orderbook> book;
  std::shared_ptr<logger::Logger> journal;  // the trade journal; null: nothing journalled
  // The run's clock: the wall clock live, the recording's in a replay.
  WallClock now = utils::SystemNow;
  // Delayed tasks on that clock (cooldowns): a thread of its own live, driven by the replay.
  std::shared_ptr<TimerService> timers;
  // Live: the exchange; null in a replay (and the orders of a simulation never reach it).
  std::shared_ptr<client::Client> client;
  // Live: the state file; null in simulation and replay.
  std::shared_ptr<utils::StateStore> state;
  // A replay: no exchange, no state, the recording's clock.
  bool replay = false;
  // Whether a stop was asked for (a signal during the start-up): a request it cancelled is not
  // reported as a failure.
  std::function<bool()> stopRequested = [] { return false; };
};

// A line of what `velmora check` says of a mode before any run: a row (name, value, note), a
// warning, a reason the run would not start, or the place of the row of the streams the mode
// would open (worded by the run, which knows how many symbols a stream carries).
struct CheckLine {
  enum class Kind { kRow, kWarn, kRefuse, kStreams };
  Kind kind = Kind::kRow;
  std::string name, value, note;
};

// The symbols a mode keeps current: combined streams over chunks of them, or one single stream
// per symbol.
struct StreamPlan {
  std::vector<std::string> symbols;
  bool combined = true;
};

class Mode : public MarketListener {
 public:
  // Start-up work before the account is checked (triangle discovery). An error ends the run
  // (logged by the mode).
  virtual bool Prepare() { return true; }
  // Live, with a state file: takes back what it holds for the mode, checked against the
  // account's free balances; returns the positions taken back (the run shows them).
  virtual std::vector<utils::HeldPosition> Resume(const std::vector<client::Balance>& balances) {
    (void)balances;
    return {};
  }
  // The mode's own work begins, just before the streams open. false ends the run (logged by the
  // mode).
  virtual bool Start() { return true; }
  virtual StreamPlan Streams() const = 0;
  // What the mode would trade, for `velmora check`: from the order book and the configuration
  // only (no account, no state file, no price); nothing is started.
  virtual std::vector<CheckLine> Check() const { return {}; }
  // The line logged once the streams are open ("Looking for arbitrage opportunities...").
  virtual std::string Announcement() const = 0;
  // Live: what follows a TimerFired that overran the period (see utils::PeriodicTask).
  virtual utils::PeriodicTask::Phase TimerPhase() const { return utils::PeriodicTask::Phase::kKeepPhase; }
};

using ModeFactory = std::shared_ptr<Mode> (*)(const ModeContext& context);
// The assets a mode trades over this order book and configuration (the balances the status
// page shows).
using TradedAssetsOf = std::set<std::string> (*)(const Orderbook& book, const utils::Config& config);
// The assets a mode spends its orders from, the one it keeps its money in first (`velmora
// check` shows their balances; the status page values its balances in the first).
using FundingAssetsOf = std::vector<std::string> (*)(const utils::Config& config);
// The money one order of the mode spends, in its first funding asset.
using OrderAmountOf = double (*)(const utils::Config& config);
// The funding of the modes that trade from USDC, with ORDER_USDC_AMOUNT a trade.
inline std::vector<std::string> USDCFunding(const utils::Config&) { return {"USDC"}; }
inline double USDCOrderAmount(const utils::Config& config) { return config.TriangleConfig->OrderUSDCAmount; }

}  // namespace arbitrage
