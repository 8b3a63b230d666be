#include <memory>

#include "app/account.h"
#include "app/modes.h"
#include "app/signals.h"
#include "app/state.h"
#include "arbitrage/orderbook.h"
#include "arbitrage/recovery.h"
#include "arbitrage/triangle.h"
#include "client/stream.h"
#include "app/latency.h"
#include "logger/colors.h"
#include "logger/logger.h"

namespace {

// Live mode: triangles execute on a thread of their own, and what they cannot settle (an
// order whose outcome stayed unknown, coins that could not be sold back) is settled in the
// background, including what an earlier run left in the state file.
std::unique_ptr<arbitrage::Recovery> StartLiveExecution() {
  if (cfg.GeneralConfig->SimulationMode) return nullptr;
  auto recovery = std::make_unique<arbitrage::Recovery>(arbitrage::ClientGateway(client_), StateFile.get(),
                                                        cfg.GeneralConfig->FeeRate);
  if (StateFile) recovery->Resume(StateFile->Snapshot(), *OrderBook);
  recovery->Start();
  OrderBook->Recovering = recovery.get();
  OrderBook->Executor = std::make_shared<arbitrage::ExecutionThread>();
  return recovery;
}

// The triangle under way completes (or rolls back); what is still open stays in the state file.
void StopLiveExecution(std::unique_ptr<arbitrage::Recovery> recovery) {
  if (OrderBook->Executor) OrderBook->Executor->Stop();
  if (!recovery) return;
  recovery->Stop();
  OrderBook->Recovering = nullptr;
  if (size_t open = recovery->Pending())
    logger::ErrorFmt("%d orders or amounts of failed triangles are not settled yet; the state file keeps them for "
                     "the next start",
                     static_cast<int64_t>(open));
}

}  // namespace

bool startTriangleArbitrage(std::shared_ptr<arbitrage::Orderbook> orderbook) {
  auto triangles = arbitrage::FindTriangles(*OrderBook);
  logger::InfoFmt("%s", logger::Green(logger::Sprintf("Found %d triangles!", triangles.size())));

  if (!cfg.GeneralConfig->WdEnabled) {
    logger::ErrorFmt("%s", logger::Red("[Binance error] Enable withdrawals for this token to continue with the "
                                       "current action."));
    logger::WarningFmt("%s", logger::Colored(logger::kYellow,
                                             "Starting on August 25th tokens will be required to have withdrawal "
                                             "permission in order to trade all USDC or USDT pairs."));
    return false;
  }

  if (auto [balances, err] = CheckAccountBalance(); err) {
    if (!StopRequested()) logger::Error(err);  // else the request was cancelled by the stop
    return false;
  }

  auto recovery = StartLiveExecution();
  const bool latency = cfg.GeneralConfig->LatencyReport;
  if (latency) client::StampArrivals(true);
  bool signalled = RunOnEverySymbol(OrderBook, "Looking for arbitrage opportunities...");
  if (latency) logger::Info(ArrivalLatencySummary());
  StopLiveExecution(std::move(recovery));
  // No cooldown starts once the streams have stopped: end the timer thread with the mode.
  OrderBook->Timers->Stop();
  return signalled;
}
