#pragma once
// What the trades of this run were: the journal's records as they are written (simulated and
// live), kept for the status page, the status line and the summary at the end of the run:
// recent executions (a live triangle with its legs), open positions (with those taken back
// from the state file at start), closed positions, realised profit over time, and executions,
// positions and profit per mode.
//
// Threads and locks: Note runs on whatever thread writes a journal record (a stream thread
// after a triangle's execution, a bot's cycle); Resume on the start-up thread; readers copy
// under the same mutex. The mutex is never held while anything else is done, and the hot path
// (an event to a triangle's decision) never takes it.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "logger/journal.h"

namespace status {

struct TradeRecord {
  std::chrono::system_clock::time_point at;
  std::string mode;    // triangle, grid, normal
  std::string action;  // executed, opened, closed
  std::string name;    // triangle or symbol
  double price = 0;
  double quantity = 0;
  double profit = 0;   // realised (executed, closed)
  std::string reason;
  // A triangle: live (its legs as the exchange executed them) or simulated (no legs), and the
  // profit figure it was decided on.
  bool live = false;
  std::vector<logger::LiveLeg> legs;
  double expectedProfit = 0;
};

struct OpenPosition {
  std::string mode;  // grid or normal
  std::string symbol;
  double entryPrice = 0;
  double quantity = 0;
  std::chrono::system_clock::time_point opened;
  bool resumed = false;  // taken back from the state file at start
};

struct ClosedPosition {
  std::string mode;
  std::string symbol;
  double entryPrice = 0;  // 0: its opening is not known to this run
  double exitPrice = 0;
  double quantity = 0;
  double profit = 0;
  std::chrono::system_clock::time_point opened{};  // zero: not known
  std::chrono::system_clock::time_point closed;
  std::string reason;
};

struct ModeTotals {
  uint64_t executions = 0;  // triangles executed, or positions closed
  uint64_t opened = 0;      // positions opened by this run
  double profit = 0;        // realised
};

// The realised profit of every mode together, after each execution or close.
struct ProfitPoint {
  std::chrono::system_clock::time_point at;
  double total = 0;
};

class TradeBoard {
 public:
  static constexpr size_t kRecent = 20;
  static constexpr size_t kClosed = 20;
  // The profit series keeps at most this many points: when full, every other point of its
  // older half is dropped, so that it spans the whole run at a coarser grain.
  static constexpr size_t kSeriesPoints = 400;

  void Note(const logger::JournalNote& note);
  // A position an earlier run opened and this one manages (not counted as opened by this run).
  void Resume(OpenPosition position);

  std::vector<TradeRecord> Recent() const;  // newest first
  std::vector<OpenPosition> Positions() const;
  std::vector<ClosedPosition> Closed() const;  // newest first
  std::map<std::string, ModeTotals> Totals() const;  // by mode
  std::vector<ProfitPoint> ProfitSeries() const;     // oldest first
  // Open positions of one mode.
  size_t OpenCount(const std::string& mode) const;
  void Clear();

 private:
  void addPoint(std::chrono::system_clock::time_point at);  // with mu_ held

  mutable std::mutex mu_;
  std::deque<TradeRecord> recent_;                  // guarded by mu_, newest first
  std::map<std::string, OpenPosition> positions_;   // guarded by mu_, by mode + "/" + symbol
  std::deque<ClosedPosition> closed_;               // guarded by mu_, newest first
  std::map<std::string, ModeTotals> totals_;        // guarded by mu_
  std::vector<ProfitPoint> series_;                 // guarded by mu_
  double realised_ = 0;                             // guarded by mu_: every mode
};

// The process's board; ObserveJournal(true) makes the journal feed it (false: no longer).
TradeBoard& Trades();
void ObserveJournal(bool on = true);

}  // namespace status
