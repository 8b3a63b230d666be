#pragma once
// The momentum ("normal" mode) bot: every cycle (Period: TRADING_CHECK_INTERVAL, 5 s by default)
// it samples the best bid and ask of its tracked pairs, buys a pair whose ask keeps rising, and
// sells at a profit target, a stop loss or after a maximum holding time. In live mode every coin
// it buys stays under its management until sold: a failed sell is tried again after a back-off,
// an order whose outcome is unknown is looked up before anything more is sent for its position,
// and (with a Store) positions and orders in flight are kept in the state file.
//
// Threads and locks: one cycle task (StartTrading) runs processTradingCycle, which holds `mu`
// exclusively for the whole cycle, exchange requests included, so cycles never overlap. `mu`
// guards Positions, PendingBuys, ClosedPositions, History and UpwardMovements; the step
// functions expect it held. TrackedSymbols, Store, the seams (Orders, FetchTicker,
// CheckBalances, Now, Period) and the configuration are set before StartTrading and only read
// afterwards (Store guards itself). Another thread that wants to read the
// tables takes `mu` (shared is enough). Prices come from the order book without any bot lock:
// each sample is one atomic load of a symbol's latest ticker, so its bid and ask belong together.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/periodic.h"
#include "base/result.h"
#include "arbitrage/exits.h"
#include "arbitrage/order.h"
#include "client/records.h"
#include "currency/pairs.h"
#include "utils/config.h"
#include "utils/state_store.h"

namespace arbitrage {
class Orderbook;
class Symbol;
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

inline constexpr std::string_view kStatusOpen = "OPEN";
inline constexpr std::string_view kStatusClosed = "CLOSED";

struct PricePoint {
  std::string BidPrice;  // as held in the order book
  std::string AskPrice;
  TimePoint Timestamp;
};

// What the bot notes of a pair's rises; no decision reads it.
struct UpwardMovement {
  currency::Pair Symbol;
  std::string HighPrice;  // ask of the sample the last position was opened on
  TimePoint Timestamp{};  // when that position was opened
  int64_t RoundsInRow = 0;
  bool IsUpward = false;
};

struct Position {
  currency::Pair Symbol;
  std::string EntryPrice;  // "%.8f" of the price paid per unit
  std::string Quantity;    // base amount held
  // Live: what the buy put in the account when the exchange took its commission in the coin
  // (executedQty less that commission); the quantity sold at closing. Empty: Quantity.
  std::string SellQuantity;
  // What the buy cost in the quote asset (its cummulativeQuoteQty); 0: not known (an instant
  // simulation, or taken back from the state file), EntryPrice x Quantity stands in. Kept as
  // a number: EntryPrice's eight decimals are too few for a coin priced near a millionth.
  double Cost = 0;
  TimePoint EntryTime{};
  double ProfitPercentage = 0;  // fraction of the cost
  double ProfitAmount = 0;      // in quote currency
  std::string Status;           // "OPEN" or "CLOSED"
  std::chrono::nanoseconds MaxHoldTime{0};
  // Live: a sell of this position whose outcome is not known (its client order id). It is
  // looked up before the position is sold again; empty: none.
  std::string PendingSell;
  // Failed sells in a row, and the earliest time the position is examined again
  // (arbitrage::SellRetryWait after each failure).
  int SellFailures = 0;
  TimePoint NextSellAttempt{};
};

// A position's bid, entry price and quantity read as numbers.
struct PositionFigures {
  double bid = 0;
  double entryPrice = 0;
  double quantity = 0;
};

struct ClosedPosition {
  Position EntryPosition;
  std::string ClosingPrice;
  TimePoint ClosingTime{};
  std::string Profit;  // "%.6f" of the result in quote currency
};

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

  // Places a market order for `qty` of the pair's base through the one order path
  // (arbitrage::NewMarketOrder, normal-mode style: rounded to the symbol's lot step and base
  // precision, the response dumped when verbose, the order line with a coloured side ending
  // in USDC). Error "symbol %s not found in orderbook" when the pair is not in the book.
  // Never called in simulation mode.
  utils::Result<client::OrderResponse> NewMarketOrder(const currency::Pair& pair, std::string_view dir, double qty);

  // Seams: the order and account requests and one symbol's REST book ticker (for exits while
  // its stream prices may be stale), by default through the order book's client (in simulation
  // the orders go to the simulated exchange over the book, arbitrage::SimulatedGateway), and the
  // wall clock used for samples and holding times. Set before trading starts.
  arbitrage::OrderGateway Orders;
  arbitrage::TickerFetch FetchTicker;
  BalanceChecker CheckBalances;
  Clock Now;
  std::chrono::steady_clock::duration Period = kCyclePeriod;

  // Live mode: where open positions and orders in flight are kept across restarts (see
  // utils::StateStore); null (simulation, tests): nothing is kept. Set before trading starts.
  std::shared_ptr<utils::StateStore> Store;
  // Buys whose outcome is not known yet: each cycle looks them up, and one found executed
  // becomes a position. Guarded by `mu`.
  std::vector<utils::UnknownOrder> PendingBuys;
  // Takes back what the state file held for normal mode (before StartTrading): positions whose
  // coins are still in the account, and orders whose outcome is not known (a sell's is looked
  // up before its position is sold again, a buy's each cycle).
  void Resume(const std::vector<utils::HeldPosition>& positions, const std::vector<utils::UnknownOrder>& orders);

  // One cycle and its steps; the cycle holds the bot's lock throughout. The steps
  // expect the lock to be held (they are public so that tests can drive them).
  void processTradingCycle();
  void updatePriceHistory();
  void findNewOpportunities();
  // (isUpwardTrend, priceChange) of a list of samples, oldest first.
  std::pair<bool, double> analyzePriceMovement(const std::deque<PricePoint>& history) const;
  // Looks up the pending buys, then values every open position and closes those that meet an
  // exit rule: past the holding time (decided without a price), at the profit target or the
  // stop loss (at the stream's bid, or from REST while the stream's prices may be stale). A
  // position whose sell failed waits out its back-off first.
  void checkExistingPositions();
  // Opens a position on the pair at the ask of its newest sample (buying it in live mode).
  void openPosition(const currency::Pair& symbol, const PricePoint& pricePoint);
  // Closes the open position under the key at the bid (selling it in live mode, a halted
  // symbol's too, with a warning). Without a bid, live mode records the sale's own price and
  // simulation the last bid seen (none: the position waits). A failed sell leaves it open.
  void closePosition(const std::string& symbolStr, const std::string& reason);

  // One cycle, counted (what the cycle task runs each period; a run on a clock of its own calls
  // it itself).
  void RunCycle();
  // Number of cycles completed.
  int64_t Cycles() const;

 private:
  // Starts the cycle task: processTradingCycle every Period, on the schedule start + k*Period.
  void tradingLoop();
  // NewMarketOrder through gw with the whole outcome (looked up after a lost answer, or unknown).
  arbitrage::OrderOutcome placeOrder(const arbitrage::OrderGateway& gw, const currency::Pair& pair,
                                     std::string_view dir, double qty);
  void checkBalancesAfterOrder(const std::string& key);
  // Whether orders go through Orders: live, and a simulation with realistic fills (Orders is
  // then the simulated exchange). An instant simulation opens at the ask and closes at the bid
  // of the decision.
  bool sendsOrders() const;
  // The normal-mode order style, silent in a simulation (its own lines say what it does).
  arbitrage::OrderStyle orderStyle() const;

  // A position being opened: the record, the entry price, the quantity and the quote amount
  // spent: the signal's ask, the step-rounded quantity asked for and the configured amount,
  // until a buy that went through says what it really filled.
  struct Opening {
    Position position;
    double entryPrice = 0;
    double quantity = 0;
    double spent = 0;
    std::string orderId;  // the live buy's client order id
  };

  // The steps of checkExistingPositions: values one open position at the bid and closes it at
  // the profit target or the stop loss.
  void checkPosition(const std::string& key, Position& position);
  // The steps of openPosition, in order. newPosition reads the ask, finds the symbol and rounds
  // the quantity (nothing when one fails, logged); executeBuy (live mode) buys and takes the
  // executed figures (false when there is nothing to hold); markUpward notes the rise;
  // reportOpened writes the log line and the journal record.
  std::optional<Opening> newPosition(const std::string& key, const currency::Pair& pair,
                                     const PricePoint& pricePoint);
  bool executeBuy(const std::string& key, const currency::Pair& pair, Opening& opening);
  void markUpward(const std::string& key, const PricePoint& pricePoint);
  void reportOpened(const std::string& key, const Opening& opening, const PricePoint& pricePoint);
  // The steps of closePosition, in order. exitBid gives the bid exits are decided on (the
  // stream's, or the REST book ticker's while the stream's prices may be stale; "" when there is
  // none, logged); sellPosition (live mode) sells, resolving an earlier sell of unknown outcome
  // first (false: the position stays open, with its back-off set by sellFailed); markClosed
  // values the position at the bid, marks it closed and makes its closed record; applySale puts
  // the executed figures into that record; reportClosed writes the log line and the journal
  // record; clearUpward ends the rise.
  std::string exitBid(const arbitrage::Symbol& symbol, const std::string& key) const;
  bool sellPosition(const std::string& key, const arbitrage::Symbol& symbol, Position& position,
                    const PositionFigures& figures, client::OrderResponse& sold, std::string& clientOrderId);
  bool pendingSellExecuted(const std::string& key, Position& position, client::OrderResponse& sold,
                           std::string& clientOrderId);
  void sellFailed(const std::string& key, Position& position, const utils::Error& err);
  ClosedPosition markClosed(Position& position, const PositionFigures& figures, const std::string& bid);
  // share: of the coins held, the part the sale sold (arbitrage::SoldShare).
  void applySale(const std::string& key, const PositionFigures& figures, const std::string& bid, Position& position,
                 ClosedPosition& closed, const client::OrderResponse& order, double share);
  // After a sale that sold share (below 1) of the held coins (the book's best level was
  // thinner): the rest stays an open position, with the rest of the quantity to sell and of the
  // cost.
  void keepRest(const std::string& key, Position& position, const PositionFigures& figures, double held,
                double share, const client::OrderResponse& sold, const std::string& saleOrderId);
  void reportClosed(const std::string& key, const std::string& reason, const PositionFigures& figures,
                    double profitPercentage, double profitAmount, const std::string& bid,
                    const ClosedPosition& closed);
  void clearUpward(const std::string& key);

  // What survives a restart (held.cpp): Orders noting each order in the state file before it
  // goes out (when a store is set; a buy whose note cannot be written is not sent); the pending
  // buys looked up; a position from a buy found
  // executed; the state file's copy of the positions (and, when given, one order fewer).
  arbitrage::OrderGateway recordingGateway();
  void resolvePendingBuys();
  void holdBought(const utils::UnknownOrder& order, const client::OrderResponse& response);
  void persist(std::string_view doneOrderId = {});

  std::shared_ptr<arbitrage::Orderbook> ob;
  const utils::Config& cfg;
  std::shared_ptr<logger::Logger> tradeLogger;
  std::shared_mutex mu;             // see "Threads and locks" above
  std::atomic<int64_t> cycles{0};  // read by other threads through Cycles()
  utils::PeriodicTask loop;  // last: stopped before the rest is destroyed
};

// A bot tracking, for each entry Q of the normal-mode QuoteAssets, the pair Q/BaseAsset.
std::shared_ptr<TradingBot> NewTradingBot(std::shared_ptr<arbitrage::Orderbook> orderbook,
                                          std::shared_ptr<logger::Logger> tradeLogger);

}  // namespace trading
