#include "app/account.h"
#include "app/modes.h"
#include "app/signals.h"
#include "app/state.h"
#include "app/status_run.h"
#include "grid/grid.h"
#include "logger/logger.h"
#include "utils/reconcile.h"

bool startGridTrading(std::shared_ptr<arbitrage::Orderbook> orderbook) {
  GridBot = grid::NewGridTradingBot(cfg, client_, orderbook, SimTradeLogger);

  auto [balances, err] = CheckAccountBalance();
  if (err) {
    if (!StopRequested()) logger::Error(err);  // else the request was cancelled by the stop
    return false;
  }
  if (StateFile) {
    // Live: what an earlier run held comes back under management before the first cycle.
    GridBot->Store = StateFile;
    auto back = utils::Reconcile(*StateFile, utils::kGridOwner, BalanceList(balances));
    GridBot->Resume(back.Resumed, back.Orders);
    ShowResumedPositions(back.Resumed);
  }

  if (auto err = GridBot->StartGridTrading(); err) {
    if (!StopRequested()) logger::ErrorFmt("Failed to start grid trading: %v", err);
    return false;
  }

  // Every symbol of the order book is kept current, not only the ones the bot watches.
  // No cycle may run while the process tears down its program-wide state. The bot stops
  // while signals are still caught: a second one ends the process at once.
  return RunOnEverySymbol(orderbook, "Grid trading bot is running...", [] { GridBot->Stop(); });
}
