#pragma once
// What the report tells per mode, computed from the journal's records and run headers.
//
// A trade is a profit-bearing record: a triangle executed, a position closed. What it put in
// (for the return on the amount traded): a live triangle's first leg (the USDC it spent),
// a simulated triangle's ORDER_USDC_AMOUNT from the run header before it (unknown without
// one), a close's opening amount (the oldest open position of its symbol; unknown when the
// opening is older than the journal).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "journal.h"

namespace report {

// What a set of trades of one mode came to.
struct Figures {
  uint64_t trades = 0;
  uint64_t wins = 0;  // trades with a profit above 0; every other one is a loss
  double profit = 0;
  // Return on the amount traded: profitWithAmount / amount, over the trades whose amount is known.
  double amount = 0;
  double profitWithAmount = 0;
  uint64_t amountUnknown = 0;
  // The largest fall of the cumulative profit from an earlier peak (the start counting as a
  // peak of 0), in trade order; 0 when it never fell.
  double maxDrawdown = 0;
  // Fees paid, by asset, as the records give them (live triangles' legs); trades whose records
  // have no fee field are counted, never guessed.
  std::map<std::string, double> fees;
  uint64_t feesRecorded = 0;
  uint64_t feesNotRecorded = 0;
  uint64_t legsWithoutFee = 0;  // live legs whose commission the exchange did not report
  // Expected against realised, over the trades whose records carry both; a trade "survived"
  // when its realised profit is above 0 (the opportunity was still there when filled).
  uint64_t compared = 0;
  double expected = 0;
  double realised = 0;
  uint64_t survived = 0;

  // profitWithAmount / amount; nothing when no amount is known.
  std::optional<double> Return() const;
};

// Figures of the trades in the order given.
Figures Summarise(const std::vector<Record>& trades);

// One name (triangle or symbol) and what its trades came to.
struct Row {
  std::string name;
  uint64_t count = 0;
  uint64_t wins = 0;
  double profit = 0;
};

struct Day {
  std::string date;  // "2024-01-02" (UTC)
  Figures figures;
};

struct ModeStats {
  std::vector<Record> trades;  // in journal order, amounts filled in where known
  Figures total;
  std::vector<Day> days;  // UTC dates, in order
  // The ten best names by total profit (then count, then name), and the ten worst of the rest,
  // worst first: a mode with ten names or fewer has them all in best.
  std::vector<Row> best, worst;
  // Grid and normal mode: positions, each close paired with the oldest open position of its symbol.
  uint64_t opened = 0;
  uint64_t openLeft = 0;           // opens with no close yet
  uint64_t closedWithoutOpen = 0;  // closes whose open is not in the journal
  uint64_t paired = 0;
  int64_t holdingNs = 0;           // summed over paired closes
};

struct Stats {
  ModeStats triangle, grid, normal;
  int64_t firstNs = 0, lastNs = 0;  // time of the first and last record (0 when none)

  const ModeStats& Of(Mode mode) const;
};

Stats Compute(const Journal& journal);

// "2024-01-02" of a Unix time in ns.
std::string UTCDate(int64_t ns);

// One point of a cumulative profit line: after the record at timeNs, the mode had earned profit.
struct Point {
  int64_t timeNs = 0;
  double profit = 0;
};
// The cumulative profit over time of one mode: one point per profit-bearing record
// (triangle executions, closed positions), in journal order.
std::vector<Point> CumulativeProfit(const std::vector<Record>& records, Mode mode);

}  // namespace report
