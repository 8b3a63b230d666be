#pragma once
// What the report tells per mode, computed from the journal's records.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "journal.h"

namespace report {

struct TriangleRow {
  std::string triangle;
  uint64_t count = 0;
  double profit = 0;
};

struct TriangleStats {
  uint64_t executions = 0;
  double profit = 0;
  std::vector<TriangleRow> best;  // the ten best: by total profit, then count, then name
};

struct SymbolRow {
  uint64_t closed = 0;
  uint64_t wins = 0;
  double profit = 0;
};

// Grid or normal mode. A close is paired with the oldest open position of its symbol; a win
// is a close with a profit above 0, every other close a loss.
struct PositionStats {
  uint64_t opened = 0;
  uint64_t closed = 0;
  uint64_t wins = 0;
  uint64_t losses = 0;
  double profit = 0;
  std::map<std::string, SymbolRow> perSymbol;  // by symbol name
  int64_t holdingNs = 0;                       // summed over paired closes
  uint64_t paired = 0;
  uint64_t openLeft = 0;          // opens with no close yet
  uint64_t closedWithoutOpen = 0;  // closes whose open is not in the journal
};

struct Stats {
  TriangleStats triangle;
  PositionStats grid;
  PositionStats normal;
  int64_t firstNs = 0, lastNs = 0;  // time of the first and last record (0 when none)
};

Stats Compute(const std::vector<Record>& records);

// One point of a cumulative profit line: after the record at timeNs, the mode had earned profit.
struct Point {
  int64_t timeNs = 0;
  double profit = 0;
};
// The cumulative profit over time of one mode: one point per profit-bearing record
// (triangle executions, closed positions), in journal order.
std::vector<Point> CumulativeProfit(const std::vector<Record>& records, Mode mode);

}  // namespace report
