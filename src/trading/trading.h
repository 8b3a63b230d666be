#pragma once
// The momentum ("normal" mode) bot: every five seconds it samples the best bid and ask of
// its tracked pairs, buys a pair whose ask keeps rising, and sells at a profit target, a
// stop loss or after a maximum holding time.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/periodic.h"
#include "client/records.h"
#include "currency/pairs.h"
#include "utils/config.h"
#include "base/result.h"

namespace arbitrage {
class Orderbook;
}
namespace logger {
class Logger;
}

namespace trading {

using TimePoint = std::chrono::system_clock::time_point;

// Most samples kept per pair, and the fewest a pair needs before it is analysed.
inline constexpr size_t kMaxHistory = 50;
inline constexpr size_t kMinHistoryForAnalysis = 10;
inline constexpr std::chrono::seconds kCyclePeriod{5};

struct PricePoint {
  std::string BidPrice;  // as held in the order book
  std::string AskPrice;
  TimePoint Timestamp;
};

struct UpwardMovement {
  currency::Pair Symbol;
  std::string LowPrice;   // never set
  std::string HighPrice;  // ask of the sample the last position was opened on
  TimePoint Timestamp{};  // when that position was opened
  int64_t RoundsInRow = 0;
  bool IsUpward = false;
};

struct Position {
  currency::Pair Symbol;
  std::string EntryPrice;  // "%.8f" of the price paid per unit
  std::string Quantity;    // base amount held
  TimePoint EntryTime{};
  double ProfitPercentage = 0;  // fraction of the cost
  double ProfitAmount = 0;      // in quote currency
  std::string Status;           // "OPEN" or "CLOSED"
  std::chrono::nanoseconds MaxHoldTime{0};
};

struct ClosedPosition {
  Position EntryPosition;
  std::string ClosingPrice;
  TimePoint ClosingTime{};
  std::string Profit;  // "%.6f" of the result in quote currency
};

// Sends one market order: symbol key, side, quantity text.
using OrderSender = std::function<utils::Result<client::OrderResponse>(std::string_view symbol, std::string_view side,
                                                                       std::string_view quantity)>;
// Logs the account's balances of these assets (after each live order).
using BalanceChecker = std::function<utils::Error(const std::vector<std::string>& assets)>;
using Clock = std::function<TimePoint()>;

class TradingBot {
 public:
  TradingBot(std::shared_ptr<arbitrage::Orderbook> ob, std::shared_ptr<logger::Logger> tradeLogger);
  ~TradingBot();
  TradingBot(const TradingBot&) = delete;
  TradingBot& operator=(const TradingBot&) = delete;

  std::vector<currency::Pair> TrackedSymbols;
  std::map<std::string, Position> Positions;
  std::map<std::string, std::vector<ClosedPosition>> ClosedPositions;
  std::map<std::string, std::deque<PricePoint>> History;
  std::map<std::string, UpwardMovement> UpwardMovements;

  // Starts the cycle task (first cycle one period from now) and returns at once.
  // Cycles never overlap; ticks missed while a cycle runs are not queued beyond one.
  void StartTrading();
  // Ends the cycle task after the cycle in progress, if any (shutdown and tests).
  void StopTrading();

  // Places a market order for `qty` of the pair's base, rounded to the symbol's lot step
  // and base precision. Never called in simulation mode.
  utils::Result<client::OrderResponse> NewMarketOrder(const currency::Pair& pair, std::string_view dir, double qty);

  // Seams: the order and account requests (default: the order book's client) and the
  // wall clock used for samples and holding times. Set before trading starts.
  OrderSender SendOrder;
  BalanceChecker CheckBalances;
  Clock Now;
  std::chrono::steady_clock::duration Period = kCyclePeriod;

  // One cycle and its steps; the cycle holds the bot's lock throughout. The steps
  // expect the lock to be held (they are public so that tests can drive them).
  void processTradingCycle();
  void updatePriceHistory();
  void findNewOpportunities();
  // (isUpwardTrend, priceChange) of a list of samples, oldest first.
  std::pair<bool, double> analyzePriceMovement(const std::deque<PricePoint>& history) const;
  void checkExistingPositions();
  void openPosition(const currency::Pair& symbol, const PricePoint& pricePoint);
  void closePosition(const std::string& symbolStr, const std::string& reason);

  // Number of cycles completed by the cycle task.
  int64_t Cycles() const;

 private:
  // Starts the cycle task: processTradingCycle every Period, on the schedule start + k*Period.
  void tradingLoop();
  void checkBalancesAfterOrder(const std::string& key);

  std::shared_ptr<arbitrage::Orderbook> ob;
  const utils::Config& cfg;
  std::shared_ptr<logger::Logger> tradeLogger;
  std::shared_mutex mu;
  std::atomic<int64_t> cycles{0};
  utils::PeriodicTask loop;  // last: stopped before the rest is destroyed
};

// A bot tracking, for each entry Q of the normal-mode QuoteAssets, the pair Q/BaseAsset.
std::shared_ptr<TradingBot> NewTradingBot(std::shared_ptr<arbitrage::Orderbook> orderbook,
                                          std::shared_ptr<logger::Logger> tradeLogger);

}  // namespace trading
