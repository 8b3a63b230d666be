/*
 * Collects every order-book symbol and streams them all through ModeRun until it stops, then runs
 * afterStreams before run is destroyed.
 */
#include "app/modes.h"

#include <vector>

#include "app/state.h"
#include "app/streams.h"
#include "arbitrage/orderbook.h"

bool RunOnEverySymbol(const std::shared_ptr<arbitrage::Orderbook>& orderbook, const std::string& announcement,
                      const std::function<void()>& afterStreams) {
  std::vector<std::string> symbols;
  symbols.reserve(orderbook->Symbols.size());
  // Only the keys are kept; the symbol values are not needed for the streams.
  for (const auto& [key, symbol] : orderbook->Symbols) symbols.push_back(key);

  ModeRun run(CombinedStreams(*cfg.GeneralConfig), BookTickerHandler{orderbook});
  run.StartChunkedWorkers(symbols);
  bool signalled = run.CommonTail(announcement);
  if (afterStreams) afterStreams();  // signals are still caught until run is gone
  return signalled;
}
