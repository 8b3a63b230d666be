#include "app/run_mode.h"

#include <memory>

#include "app/account.h"
#include "app/signals.h"
#include "app/state.h"
#include "app/streams.h"
#include "arbitrage/orderbook.h"
#include "base/periodic.h"
#include "client/stream.h"
#include "app/status_run.h"
#include "logger/logger.h"
#include "status/latency.h"

namespace {

arbitrage::ModeContext LiveContext() {
  arbitrage::ModeContext c;
  c.config = cfg;
  c.book = OrderBook;
  c.journal = SimTradeLogger;
  c.timers = arbitrage::NewTimerThread();
  c.client = client_;
  c.state = StateFile;
  c.stopRequested = [] { return StopRequested(); };
  return c;
}

// The mode's start-up before its streams open: its own preparation, the account (listed, and
// live its commission taken as the fee rate), what the state file keeps for it, its start.
bool StartUp(arbitrage::Mode& mode) {
  if (!mode.Prepare()) return false;
  auto [balances, err] = CheckAccountBalance();
  if (err) {
    if (!StopRequested()) logger::Error(err);  // else the request was cancelled by the stop
    return false;
  }
  if (StateFile) ShowResumedPositions(mode.Resume(BalanceList(balances)));
  return mode.Start();
}

// The mode's streams, its announcement and its timer, until a signal or a stream that failed to
// open; then the timer ends and the mode stops while signals are still caught (a second one ends
// the process at once).
bool Stream(arbitrage::Mode& mode) {
  const arbitrage::StreamPlan plan = mode.Streams();
  const auto& general = *cfg.GeneralConfig;
  ModeRun run(plan.combined ? CombinedStreams(general) : SingleStreams(general), BookTickerHandler{OrderBook});
  if (plan.combined) {
    run.StartChunkedWorkers(plan.symbols);
  } else {
    for (const auto& symbol : plan.symbols) run.StartWorker({symbol});
  }
  utils::PeriodicTask timer;
  const bool signalled = run.CommonTail(mode.Announcement(), [&] {
    if (mode.Period().count() > 0) timer.Start(mode.Period(), mode.TimerPhase(), [&mode] { mode.TimerFired(); });
  });
  timer.Stop();
  mode.Stop();
  return signalled;
}

}  // namespace

bool RunMode(const ModeEntry& entry) {
  RunningMode = entry.make(LiveContext());
  arbitrage::Mode& mode = *RunningMode;
  if (!StartUp(mode)) {
    mode.Stop();
    return false;
  }
  OrderBook->Listener = &mode;
  const bool latency = cfg.GeneralConfig->LatencyReport;
  if (latency) client::StampArrivals(true);
  const bool signalled = Stream(mode);
  if (latency) logger::Info(status::ArrivalLatencySummary());
  return signalled;
}
