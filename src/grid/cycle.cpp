/*
 * Runs one trading cycle while holding mu_. Each cycle adds a mid-price sample, capped in number,
 * to the history of each active symbol with a fresh ticker. It then checks open positions for
 * exits and opens positions on symbols whose price rose enough over the trend window. Finally it
 * logs the status. The order of these steps matters: exits free slots before new openings are
 * counted against MaxPositions, and new openings read the samples just added.
 */
#include <mutex>

#include "arbitrage/orderbook.h"
#include "grid/grid.h"
#include "logger/logger.h"
#include "base/parse.h"

namespace grid {

void GridTradingBot::processTradingCycle(const GridSettings& settings) {
  // The whole cycle holds mu_, so PrepareGridTrading cannot replace ActiveSymbols partway through
  // a cycle.
  std::unique_lock lk(mu_);
  updatePriceHistory();
  checkExistingPositions();
  findNewOpportunities(settings);
  logStatus();
}

void GridTradingBot::updatePriceHistory() {
  for (const auto& symbol : ActiveSymbols) {
    auto sym = OrderBook ? OrderBook->Find(symbol) : nullptr;
    if (!sym || sym->PricesStale()) continue;  // no samples of prices that may be stale
    auto ticker = sym->Ticker();
    if (!ticker) continue;
    auto [bid, berr] = utils::ParseFloat64(ticker->BidPrice);
    if (berr) continue;
    auto [ask, aerr] = utils::ParseFloat64(ticker->AskPrice);
    if (aerr) continue;
    auto& history = PriceHistory[symbol];
    // The sample is the mid price, the average of bid and ask: a bid of 99 and an ask of 101 give
    // 100.
    history.push_back(PricePoint{(bid + ask) * 0.5, Now()});
    // Only the newest kMaxPricePoints samples are kept; the oldest is dropped once the limit is
    // passed.
    if (history.size() > kMaxPricePoints) history.erase(history.begin());
  }
}

void GridTradingBot::findNewOpportunities(const GridSettings& settings) {
  for (const auto& symbol : ActiveSymbols) {
    // A buy whose outcome is still unknown may hold a slot too.
    if (static_cast<int64_t>(Positions.size() + PendingBuys.size()) >= settings.MaxPositions) return;
    if (Positions.contains(symbol)) continue;
    auto it = PriceHistory.find(symbol);
    if (it == PriceHistory.end() || settings.TrendWindow <= 0) continue;
    const auto& history = it->second;
    if (static_cast<int64_t>(history.size()) < settings.TrendWindow) continue;
    // The latest sample is compared with the one TrendWindow samples back: with a window of 5 and
    // 10 samples, the older sample is at index 5. A rise from 100 to 101 gives a change of 0.01,
    // which opens a position if MinPriceChange is 0.01 or less.
    double first = history[history.size() - static_cast<size_t>(settings.TrendWindow)].Price;
    double last = history.back().Price;
    double change = (last - first) / first;
    if (change >= settings.MinPriceChange) openPosition(symbol, settings);  // NaN never qualifies
  }
}

void GridTradingBot::logStatus() {
  int64_t open = 0;
  for (const auto& [symbol, pos] : Positions) {
    // Only positions with kStatusOpen are counted.
    if (pos.Status == kStatusOpen) ++open;
  }
  if (open == 0) {
    logger::DebugFmt("Grid Trading Status: No open positions");
    return;
  }
  logger::InfoFmt("Grid Trading Status: %d open positions", open);
  for (const auto& [symbol, pos] : Positions) {
    if (pos.Status != kStatusOpen) continue;
    double current = getCurrentPrice(symbol);
    // A symbol with no current price is left out of the detail lines, though it still counts among
    // the open positions.
    if (current <= 0) continue;
    logger::DebugFmt("  %s: Entry=%.6f, Current=%.6f, P/L=%.2f%%", symbol, pos.EntryPrice, current,
                     (current - pos.EntryPrice) / pos.EntryPrice * 100);
  }
}

}  // namespace grid
