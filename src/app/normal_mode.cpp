#include <string>
#include <vector>

#include "app/account.h"
#include "arbitrage/orderbook.h"
#include "logger/logger.h"
#include "app/modes.h"
#include "app/signals.h"
#include "app/state.h"
#include "app/streams.h"
#include "trading/trading.h"

bool startNormalTrading(std::shared_ptr<arbitrage::Orderbook> orderbook) {
  if (auto [balances, err] = CheckAccountBalance(); err) {
    if (!StopRequested()) logger::Error(err);  // else the request was cancelled by the stop
    return false;
  }

  TradingBot = trading::NewTradingBot(orderbook, SimTradeLogger);

  const auto& normal = *cfg.NormalConfig;
  ModeRun run(SingleStreams(*cfg.GeneralConfig), BookTickerHandler{orderbook});
  for (const auto& asset : normal.QuoteAssets) run.StartWorker({asset + normal.BaseAsset});
  const bool signalled = run.CommonTail("Normal trading bot is running...", [] { TradingBot->StartTrading(); });
  // The streams are closed: end the cycle task after the cycle in progress, so that no cycle
  // runs while the process tears down. (Signals are still caught until run is gone: a second
  // one ends the process at once.)
  TradingBot->StopTrading();
  return signalled;
}
