#pragma once
// What the trades of this run were: the journal's records as they are written (simulated and
// live), kept for the status page: recent executions, open positions, realised profit and
// executions per mode.
//
// Threads and locks: Note runs on whatever thread writes a journal record (a stream thread
// after a triangle's execution, a bot's cycle); readers copy under the same mutex. The mutex
// is never held while anything else is done, and the hot path (an event to a triangle's
// decision) never takes it.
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
};

struct OpenPosition {
  std::string mode;  // grid or normal
  std::string symbol;
  double entryPrice = 0;
  double quantity = 0;
  std::chrono::system_clock::time_point opened;
};

struct ModeTotals {
  uint64_t executions = 0;  // triangles executed, or positions closed
  double profit = 0;        // realised
};

class TradeBoard {
 public:
  static constexpr size_t kRecent = 20;

  void Note(const logger::JournalNote& note);

  std::vector<TradeRecord> Recent() const;  // newest first
  std::vector<OpenPosition> Positions() const;
  std::map<std::string, ModeTotals> Totals() const;  // by mode
  // Open positions of one mode.
  size_t OpenCount(const std::string& mode) const;
  void Clear();

 private:
  mutable std::mutex mu_;
  std::deque<TradeRecord> recent_;                  // guarded by mu_, newest first
  std::map<std::string, OpenPosition> positions_;   // guarded by mu_, by mode + "/" + symbol
  std::map<std::string, ModeTotals> totals_;        // guarded by mu_
};

// The process's board; ObserveJournal makes the journal feed it.
TradeBoard& Trades();
void ObserveJournal();

}  // namespace status
