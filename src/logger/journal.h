#pragma once
// The simulated-trade journal: its own logger writing only to log/simulated-trades.log.
// Records may be written from any thread; the rolling file serialises them.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logger/logger.h"

namespace logger {

// The journal on log/simulated-trades.log, opened at once; or why the file cannot be opened.
utils::Result<std::shared_ptr<Logger>> NewSimTradeWriter();

// One leg of a live triangle as the exchange executed it (texts as the exchange wrote them;
// price: the first fill's, commission: the fills' sum in commissionAsset).
struct LiveLeg {
  std::string symbol, side, quantity, price, quote, commission, commissionAsset;
};

// What a journal record says, for the observers of the trades (the status page, the
// notifications). The views and the pointer are valid only during the call.
struct JournalNote {
  enum class Kind { kTriangleExecuted, kPositionOpened, kPositionClosed };
  Kind kind = Kind::kTriangleExecuted;
  std::string_view mode;      // "triangle", "grid" or "normal"
  std::string_view name;      // the triangle's text form or the symbol
  double price = 0;           // entry price (opened) or closing price (closed); 0 for a triangle
  double quantity = 0;        // base quantity of a position
  double profit = 0;          // realised profit in USDC (triangle executed, position closed)
  std::string_view reason;    // why a position closed
  // A live triangle: its legs as executed and the profit it was decided on; a simulated one
  // has no legs (null) and its profit is the figure it was decided on.
  const std::vector<LiveLeg>* legs = nullptr;
  double expectedProfit = 0;
  bool live = false;
};
using JournalObserver = void (*)(const JournalNote&);
// Observers are called on the writing thread after each record of the helpers below, in the
// order added; they must not block. Up to four at once; any thread may add or remove one
// (see utils::Observers). Add returns false when four are listed already.
bool AddJournalObserver(JournalObserver observer);
void RemoveJournalObserver(JournalObserver observer);

// One helper per record kind; fields in the journal's fixed order.

// The settings a run trades with, as the journal's header record: written once at the start
// of the bot or of a replay, before any trade record, so that a reader of the journal knows what
// produced the records after it (the report takes a simulated triangle's amount from here).
// Holds no secret: the caller passes only what may be shown.
struct RunHeader {
  std::string version;          // the program's --version line
  std::string mode;             // TRADING_MODE
  bool simulation = true;
  double feeRate = 0;           // BINANCE_FEE_RATE
  double orderAmount = 0;       // ORDER_USDC_AMOUNT: a triangle's amount, a grid position's size
  Event::TextFields settings;   // the grid and normal keys, name and value as text
};
// {"record":"run_start","version":..,"mode":..,"simulation":..,"fee_rate":..,"order_amount":..,
//  "settings":{..}}; not observed (no trade).
void JournalRunStart(Logger& journal, const RunHeader& header);
void JournalTriangleExecuted(Logger& journal, std::string_view triangle, double profit);
// A live triangle: its legs, the profit expected when it was decided, the realised profit (the
// account's USDC change, exact text; also as "profit" for the report) and the coins it left
// over per asset (exact texts; negative: a fee paid in that coin).
void JournalTriangleLive(Logger& journal, std::string_view triangle, const std::vector<LiveLeg>& legs,
                         double expectedProfit, std::string_view realisedProfit,
                         const std::vector<std::pair<std::string, std::string>>& leftovers);
// A simulated triangle filled leg by leg at the book of each leg's moment (realistic fills): the
// profit expected when it was decided, the realised one (also as "profit" for the report) and
// what the legs left unspent per asset (coins bought before them; texts).
void JournalTriangleSimulated(Logger& journal, std::string_view triangle, double expectedProfit,
                              double realisedProfit, const Event::TextFields& leftovers);
void JournalGridPositionOpened(Logger& journal, std::string_view symbol, double price, double quantity,
                               double amount);
void JournalGridPositionClosed(Logger& journal, std::string_view symbol, double price, double quantity,
                               double profitLossPct, double profitLossUSDC, std::string_view reason);
void JournalNormalPositionOpened(Logger& journal, std::string_view symbol, std::string_view entryPrice,
                                 std::string_view quantity, double usdcAmount,
                                 std::chrono::system_clock::time_point entryTime);
void JournalNormalPositionClosed(Logger& journal, std::string_view symbol, std::string_view entryPrice,
                                 std::string_view closingPrice, std::string_view profitPercentage,
                                 double profitAmount, std::string_view reason,
                                 std::chrono::system_clock::time_point closingTime);

}  // namespace logger
