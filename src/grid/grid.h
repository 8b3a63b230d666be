#pragma once
// The grid bot: samples the mid price of up to 50 USDC-quoted symbols on a timer,
// buys a symbol whose price rose by a configured fraction over the last five samples,
// and sells it at a profit target, a stop loss or a maximum holding time. In live mode every
// coin it buys stays under its management until sold: a failed sell is tried again after a
// back-off, an order whose outcome is unknown is looked up before anything more is sent for its
// position, and (with a Store) positions and orders in flight are kept in the state file.
//
// Threads and locks: one cycle task (StartGridTrading) runs processTradingCycle, which holds
// `mu_` exclusively for the whole cycle, orders included, so cycles never overlap. `mu_` guards
// Positions, PendingBuys, PriceHistory and ActiveSymbols; the step functions below expect it
// held. Config, Client, OrderBook, TradeLogger, Store and the seams (Now, Orders, FetchTicker)
// are set before StartGridTrading and only read afterwards (Store guards itself). Another
// thread that wants to read the tables takes `mu_` (shared is enough). Prices come from the
// order book without any bot lock: each read is one atomic load of a symbol's latest ticker.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "arbitrage/decimal.h"
#include "base/periodic.h"
#include "base/result.h"
#include "arbitrage/exits.h"
#include "arbitrage/order.h"
#include "client/records.h"
#include "utils/config.h"
#include "utils/state_store.h"

namespace arbitrage {
class Orderbook;
class Symbol;
}  // namespace arbitrage
namespace client {
class Client;
}
namespace logger {
class Logger;
}

namespace grid {

using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;

inline constexpr size_t kMaxWatchedSymbols = 50;
inline constexpr size_t kMaxPricePoints = 20;
inline constexpr std::string_view kQuoteAsset = "USDC";
inline constexpr int64_t kDefaultCheckInterval = 10;  // seconds
inline constexpr int64_t kMaxCheckInterval = 24 * 60 * 60;

inline constexpr std::string_view kStatusOpen = "OPEN";
inline constexpr std::string_view kStatusClosed = "CLOSED";

// One sampled mid price.
struct PricePoint {
  double Price = 0;
  TimePoint Timestamp;
};

// One held position; at most one per symbol.
struct Position {
  std::string Symbol;
  std::string BaseAsset;
  std::string QuoteAsset;
  double EntryPrice = 0;
  // What was bought: the executed quantity; in an instant simulation size / entry price,
  // unrounded. The figure logged and journalled.
  double Quantity = 0;
  // What a live sell may sell: the buy's filled quantity less any commission taken in the
  // coin, when that is below Quantity; 0: Quantity.
  double SellQuantity = 0;
  // What the buy cost in the quote asset (from its fills); 0: not known, EntryPrice x
  // Quantity stands in.
  double Cost = 0;
  TimePoint EntryTime;
  double TargetProfit = 0;  // fraction
  double StopLoss = 0;      // fraction
  std::string Status;       // "OPEN" while held
  std::chrono::nanoseconds MaxHoldTime{0};
  // Live: a sell of this position whose outcome is not known (its client order id). It is
  // looked up before the position is sold again; empty: none.
  std::string PendingSell;
  // Failed sells in a row, and the earliest time the position is examined again
  // (arbitrage::SellRetryWait after each failure).
  int SellFailures = 0;
  TimePoint NextSellAttempt{};
};

// The bot's own settings, built once at start from the configuration's grid section
// (utils::GridConfig, the GRID_* keys) and passed to every cycle.
struct GridSettings {
  double MinPriceChange = 0;  // fraction over the trend window that opens a position
  double ProfitTarget = 0;    // fraction
  double StopLoss = 0;        // fraction
  int64_t MaxHoldTime = 0;    // minutes
  int64_t MaxPositions = 0;
  int64_t CheckInterval = kDefaultCheckInterval;  // seconds, above zero
  int64_t TrendWindow = 5;                        // samples
};

// Builds the bot's settings from the configuration. A check interval of zero or below, or
// above a day, falls back to the default of 10 seconds (with a warning naming
// GRID_CHECK_INTERVAL).
GridSettings NewGridSettings(const utils::Config& config);

// Base and quote of a symbol: the pair table's entry, or a text ending in USDC split
// before those four letters; anything else is an error.
utils::Result<std::pair<std::string, std::string>> parsePairFromSymbol(std::string_view symbol);

class GridTradingBot {
 public:
  GridTradingBot(utils::Config config, std::shared_ptr<client::Client> client,
                 std::shared_ptr<arbitrage::Orderbook> orderbook, std::shared_ptr<logger::Logger> tradeLogger);
  ~GridTradingBot();
  GridTradingBot(const GridTradingBot&) = delete;
  GridTradingBot& operator=(const GridTradingBot&) = delete;

  utils::Config Config;
  std::shared_ptr<client::Client> Client;
  std::shared_ptr<arbitrage::Orderbook> OrderBook;
  std::map<std::string, Position> Positions;
  std::unordered_map<std::string, std::vector<PricePoint>> PriceHistory;
  std::shared_ptr<logger::Logger> TradeLogger;
  std::vector<std::string> ActiveSymbols;

  // The wall clock used for samples, entry times and hold times (replaceable in tests).
  std::function<TimePoint()> Now = [] { return Clock::now(); };
  // Where market orders go: the exchange client live; in simulation the simulated exchange
  // over the order book (arbitrage::SimulatedGateway), so no order can reach the exchange.
  arbitrage::OrderGateway Orders;
  // One symbol's REST book ticker, for exits on a symbol whose stream prices may be stale; by
  // default the exchange client.
  arbitrage::TickerFetch FetchTicker;
  // Live mode: where open positions and orders in flight are kept across restarts (see
  // utils::StateStore); null (simulation, tests): nothing is kept.
  std::shared_ptr<utils::StateStore> Store;
  // Buys whose outcome is not known yet: each cycle looks them up, and one found executed
  // becomes a position. Guarded by mu_.
  std::vector<utils::UnknownOrder> PendingBuys;

  // Takes back what the state file held for grid mode (before StartGridTrading): positions
  // whose coins are still in the account, and orders whose outcome is not known (a sell's is
  // looked up before its position is sold again, a buy's each cycle).
  void Resume(const std::vector<utils::HeldPosition>& positions, const std::vector<utils::UnknownOrder>& orders);

  // Chooses the symbols, logs the settings and starts the cycle task.
  utils::Error StartGridTrading();
  // The same without the cycle task (its owner calls processTradingCycle on its own clock); out
  // (if given) gets the settings the cycles run with.
  utils::Error PrepareGridTrading(GridSettings* out = nullptr);
  // Ends the cycle task (the running cycle, if any, completes first). Idempotent.
  void Stop();

  // The cycle and its steps (public so that tests can drive them). processTradingCycle runs
  // one whole cycle under the bot's lock.
  std::vector<std::string> getAvailableSymbols() const;
  // Starts the cycle task: processTradingCycle every CheckInterval seconds, the first one
  // interval from now.
  void tradingLoop(const GridSettings& settings);
  void processTradingCycle(const GridSettings& settings);
  void updatePriceHistory();
  // Opens a position on each watched symbol whose price rose enough, until the positions held
  // (with the buys still being looked up) reach MaxPositions.
  void findNewOpportunities(const GridSettings& settings);
  void logStatus();

  // Positions and orders; called from the cycle with the lock held.
  // Looks up the pending buys, then closes every position whose exit is due: at the profit
  // target or the stop loss (priced from the stream, or from REST while the stream's prices may
  // be stale), or past its holding time (with or without a price). A position whose sell
  // failed waits out its back-off first.
  void checkExistingPositions();
  void openPosition(const std::string& symbol, const GridSettings& settings);
  // Sells the position (live) and records the close. current 0: no price is known (a timeout);
  // the sale's own price is used, or in simulation the last price seen.
  void closePosition(const std::string& symbol, std::string_view reason, double current, double profitLoss);
  // The mid price from the stream; 0 when there is none or it may be stale.
  double getCurrentPrice(std::string_view symbol) const;
  // The price exits are decided on: getCurrentPrice, or while the symbol's stream prices may be
  // stale the REST book ticker's mid (0 when that fails, logged).
  double exitPrice(std::string_view symbol) const;
  // A market order through the one order path (arbitrage::NewMarketOrder, grid style: the
  // quantity cut to the lot step, every attempt's response or null logged as JSON, no order
  // line). Errors: the symbol does not split or is not in the order book, the rounding
  // failed, the exchange refused.
  utils::Error executeBuyOrder(const std::string& symbol, double quantity);
  utils::Error executeSellOrder(const std::string& symbol, double quantity);

 private:
  // Shared body of the buy and sell orders, through gw; returns what became of the order.
  arbitrage::OrderOutcome executeOrder(const arbitrage::OrderGateway& gw, const std::string& symbol,
                                       std::string_view side, double quantity);
  // The live buy of openPosition: false when no position is to be held (refused, nothing
  // filled, or an unknown outcome, then kept in PendingBuys); sets the sell quantity from the
  // fills and hands back the order's client order id.
  bool buyFor(const std::string& symbol, Position& pos, std::string& clientOrderId);
  // Whether orders go through Orders: live, and a simulation with realistic fills (Orders is
  // then the simulated exchange). An instant simulation opens and closes at the decision's price.
  bool sendsOrders() const;
  // The order style: the grid's live one, or silent in a simulation (its own lines say it all).
  arbitrage::OrderStyle orderStyle() const;
  // Records the close of a sold position from its sale (price, proceeds less the fee, against
  // what the coins cost); a sale that sold only part of the coins leaves the rest open. Returns
  // whether the position is gone.
  bool recordSale(const std::string& symbol, Position& pos, std::string_view reason,
                  const client::OrderResponse& sold, double decisionPrice);
  // "SELL Closed position: ..." and the journal's close record.
  void reportClosed(const std::string& symbol, std::string_view reason, double price, double quantity,
                    double profitLoss, double usdc);
  // Whether no new order may be sent for the symbol while a halt is open (see arbitrage::Symbol::Halted).
  bool halted(std::string_view symbol) const;
  // The mid price of the latest ticker, stale or not; 0 when there is none.
  double lastPrice(std::string_view symbol) const;
  // Orders (when a store is set: each order noted in the state file before it goes out; a buy
  // whose note cannot be written is not sent).
  arbitrage::OrderGateway recordingGateway();
  // The live sell of closePosition (a halted symbol's too, with a warning): false when the
  // position stays open (refused, nothing filled, an unknown outcome, or an earlier sell still
  // unknown); true with the sale's response and client order id.
  bool sellHeld(const std::string& symbol, Position& pos, client::OrderResponse& sold, std::string& clientOrderId);
  // Looks up the position's pending sell: true when it was executed (its figures in sold);
  // false with pos.PendingSell cleared when it was not, or kept when still unknown.
  bool pendingSellExecuted(const std::string& symbol, Position& pos, client::OrderResponse& sold,
                           std::string& clientOrderId);
  // Logs the failure at error level and sets the position's back-off.
  void sellFailed(const std::string& symbol, Position& pos, const utils::Error& err);
  void resolvePendingBuys();
  // A position from a buy found executed (by the look-up of a lost answer).
  void holdBought(const utils::UnknownOrder& order, const client::OrderResponse& response);
  // The state file's copy of the positions (and, when given, one order fewer).
  void persist(std::string_view doneOrderId = {});
  utils::HeldPosition heldOf(const Position& pos) const;

  std::shared_mutex mu_;       // see "Threads and locks" above
  utils::PeriodicTask cycle_;  // last: stopped before the rest is destroyed
};

// The bot with empty position and price-history tables.
std::shared_ptr<GridTradingBot> NewGridTradingBot(utils::Config config, std::shared_ptr<client::Client> client,
                                                  std::shared_ptr<arbitrage::Orderbook> orderbook,
                                                  std::shared_ptr<logger::Logger> tradeLogger);

}  // namespace grid
