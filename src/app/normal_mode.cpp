#include <algorithm>
#include <string>
#include <vector>

#include "app/account.h"
#include "arbitrage/orderbook.h"
#include "logger/logger.h"
#include "app/modes.h"
#include "app/signals.h"
#include "app/state.h"
#include "app/status_run.h"
#include "app/streams.h"
#include "trading/trading.h"
#include "utils/reconcile.h"

bool startNormalTrading(std::shared_ptr<arbitrage::Orderbook> orderbook) {
  auto [balances, err] = CheckAccountBalance();
  if (err) {
    if (!StopRequested()) logger::Error(err);  // else the request was cancelled by the stop
    return false;
  }

  TradingBot = trading::NewTradingBot(orderbook, SimTradeLogger);
  std::vector<std::string> symbols;
  const auto& normal = *cfg.NormalConfig;
  for (const auto& asset : normal.QuoteAssets) symbols.push_back(asset + normal.BaseAsset);
  if (StateFile) {
    // Live: what an earlier run held comes back under management before the first cycle; a
    // position on a pair no longer tracked keeps a stream of its own for its exits.
    TradingBot->Store = StateFile;
    auto back = utils::Reconcile(*StateFile, utils::kNormalOwner, BalanceList(balances));
    TradingBot->Resume(back.Resumed, back.Orders);
    ShowResumedPositions(back.Resumed);
    for (const auto& held : back.Resumed) {
      if (std::find(symbols.begin(), symbols.end(), held.Symbol) == symbols.end() && orderbook->Find(held.Symbol))
        symbols.push_back(held.Symbol);
    }
  }

  ModeRun run(SingleStreams(*cfg.GeneralConfig), BookTickerHandler{orderbook});
  for (const auto& symbol : symbols) run.StartWorker({symbol});
  const bool signalled = run.CommonTail("Normal trading bot is running...", [] { TradingBot->StartTrading(); });
  // The streams are closed: end the cycle task after the cycle in progress, so that no cycle
  // runs while the process tears down. (Signals are still caught until run is gone: a second
  // one ends the process at once.)
  TradingBot->StopTrading();
  return signalled;
}
