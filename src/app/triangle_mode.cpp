#include "app/account.h"
#include "app/modes.h"
#include "app/state.h"
#include "arbitrage/orderbook.h"
#include "arbitrage/triangle.h"
#include "client/stream.h"
#include "logger/colors.h"
#include "logger/logger.h"
#include "status/latency.h"

bool startTriangleArbitrage() {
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
    logger::Error(err);
    return false;
  }

  const bool latency = cfg.GeneralConfig->LatencyReport;
  if (latency) client::StampArrivals(true);
  bool signalled = RunOnEverySymbol(OrderBook, "Looking for arbitrage opportunities...");
  if (latency) logger::Info(status::ArrivalLatencySummary());
  // No cooldown starts once the streams have stopped: end the timer thread with the mode.
  OrderBook->Timers->Stop();
  return signalled;
}
