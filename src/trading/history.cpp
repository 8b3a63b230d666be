/*
 * Samples the best bid and ask of each tracked pair once per cycle and decides from these samples
 * whether to open a position. updatePriceHistory appends to a bounded, oldest-first history for
 * each pair. findNewOpportunities reads that history through analyzePriceMovement. The helpers in
 * the unnamed namespace only format a history for verbose logging.
 */
#include <ctime>

#include "arbitrage/orderbook.h"
#include "logger/logger.h"
#include "trading/trading.h"
#include "base/parse.h"

namespace trading {

namespace {

// Local time with nanoseconds, e.g. 2024-05-01 12:00:05.123456789 +0200.
std::string timeText(TimePoint t) {
  auto secs = std::chrono::time_point_cast<std::chrono::seconds>(t);
  // time_point_cast rounds toward zero, so before the epoch it lands after t. Stepping back one
  // second keeps the nanosecond part between 0 and 999999999.
  if (secs > t) secs -= std::chrono::seconds(1);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t - secs).count();
  std::time_t tt = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char date[32], zone[8];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &tm);
  std::strftime(zone, sizeof zone, "%z", &tm);
  // The nanoseconds are zero-padded to nine digits.
  return logger::Sprintf("%s.%09d %s", date, nanos, zone);
}

// [{bid ask time} {bid ask time} ...], oldest first.
std::string historyText(const std::deque<PricePoint>& points) {
  std::string out = "[";
  for (size_t i = 0; i < points.size(); ++i) {
    if (i) out += ' ';
    out += '{';
    out += points[i].BidPrice;
    out += ' ';
    out += points[i].AskPrice;
    out += ' ';
    out += timeText(points[i].Timestamp);
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace

void TradingBot::updatePriceHistory() {
  for (const auto& pair : TrackedSymbols) {
    std::string key = arbitrage::PairKey(pair);
    auto symbol = ob->Find(key);
    if (!symbol || symbol->PricesStale()) continue;  // no samples of prices that may be stale
    auto ticker = symbol->Ticker();  // one snapshot: bid and ask of the same ticker
    if (!ticker) continue;
    auto& points = History[key];
    points.push_back(PricePoint{ticker->BidPrice, ticker->AskPrice, Now()});
    while (points.size() > kMaxHistory) points.pop_front();
    if (cfg.GeneralConfig->VerboseLogging) {
      logger::DebugFmt("Updated price history for %s: %v", key, historyText(points));
    }
  }
  logger::DebugFmt("Updated price history for %d symbols", History.size());
}

void TradingBot::findNewOpportunities() {
  const auto& normal = *cfg.NormalConfig;
  for (const auto& pair : TrackedSymbols) {
    std::string key = arbitrage::PairKey(pair);
    if (Positions.contains(key)) continue;
    // A buy whose outcome is still unknown may hold a slot too.
    if (static_cast<int64_t>(Positions.size() + PendingBuys.size()) >= normal.MaxPositions) return;
    // operator[] adds an empty history for a pair never sampled, and that empty history then fails
    // the size check.
    const auto& points = History[key];
    if (points.size() < kMinHistoryForAnalysis) continue;
    auto [isUpwardTrend, priceChange] = analyzePriceMovement(points);
    // MinProfit is compared with a fractional change: with 0.005, a change of 0.01 opens a
    // position.
    if (isUpwardTrend && priceChange >= normal.MinProfit) {
      openPosition(pair, points.back());
    }
  }
}

std::pair<bool, double> TradingBot::analyzePriceMovement(const std::deque<PricePoint>& history) const {
  const size_t n = history.size();
  if (n < 2) return {false, 0};
  auto [firstPrice, ferr] = utils::ParseFloat64(history.front().AskPrice);
  if (ferr) return {false, 0};
  auto [lastPrice, lerr] = utils::ParseFloat64(history.back().AskPrice);
  if (lerr) return {false, 0};
  // Change over the whole history, from the first ask to the last: 100 to 101 gives 0.01.
  double priceChange = (lastPrice - firstPrice) / firstPrice;

  int64_t upwardCount = 0;
  // Looks at no more than the last five points, so at most four steps. Asks of 100, 101, 100.5,
  // 102 and 103 rise three times and count as upward. A step where either ask fails to parse is
  // not counted.
  size_t startIndex = n > 5 ? n - 5 : 0;
  for (size_t i = startIndex; i + 1 < n; ++i) {
    auto [earlier, e1] = utils::ParseFloat64(history[i].AskPrice);
    auto [later, e2] = utils::ParseFloat64(history[i + 1].AskPrice);
    if (!e1 && !e2 && later > earlier) ++upwardCount;
  }
  bool isUpwardTrend = upwardCount >= 2 && priceChange > 0;
  if (cfg.GeneralConfig->VerboseLogging) {
    logger::DebugFmt("Price analysis: change=%.4f%%, upward_movements=%d/%d, is_upward=%t", priceChange * 100,
                     upwardCount, 4, isUpwardTrend);
  }
  return {isUpwardTrend, priceChange};
}

}  // namespace trading
