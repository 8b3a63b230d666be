#include <string>
#include <vector>

#include "app/account.h"
#include "arbitrage/orderbook.h"
#include "grid/grid.h"
#include "logger/logger.h"
#include "app/modes.h"
#include "app/state.h"
#include "app/streams.h"

void startGridTrading(std::shared_ptr<arbitrage::Orderbook> orderbook) {
  GridBot = grid::NewGridTradingBot(cfg, client_, orderbook, SimTradeLogger);

  if (auto [balances, err] = CheckAccountBalance(); err) {
    logger::Error(err);
    return;
  }

  if (auto err = GridBot->StartGridTrading(); err) {
    logger::ErrorFmt("Failed to start grid trading: %v", err);
    return;
  }

  // Every symbol of the order book is kept current, not only the ones the bot watches.
  std::vector<std::string> symbols;
  symbols.reserve(orderbook->Symbols.size());
  for (const auto& [key, symbol] : orderbook->Symbols) symbols.push_back(key);

  ModeRun run(CombinedStreams(cfg.GeneralConfig->StreamURL), BookTickerHandler{orderbook});
  run.StartChunkedWorkers(symbols);
  run.CommonTail("Grid trading bot is running...");
  // No cycle may run while the process tears down its program-wide state.
  GridBot->Stop();
}
