// Per-mode figures of the journal.
#include "stats.h"

#include <algorithm>
#include <ctime>
#include <deque>
#include <unordered_map>
#include <utility>

namespace report {

namespace {

// Turns the journal into per-mode figures in two passes: collectTrades walks the records once,
// keeping triangle executions as trades and pairing each grid or normal close with the oldest
// waiting open of its key, then summarise totals each mode, splits it by UTC day and ranks its
// names. summarise reads the trades collectTrades fills, so Compute runs them in that order.
constexpr size_t kRanked = 10;
constexpr int64_t kDayNs = 86'400'000'000'000;

// Floor division, so times before the epoch fall on the previous day: -1 ns gives 0 - 1 = -1,
// where plain division would give day 0.
int64_t dayOf(int64_t ns) { return ns / kDayNs - (ns % kDayNs < 0 ? 1 : 0); }

// cumulative and peak persist across one Summarise pass; with profits 5, -8, 2 the cumulative goes
// 5, -3, -1, the peak stays 5 and maxDrawdown becomes 8.
void addTrade(Figures& f, const Record& t, double& cumulative, double& peak) {
  ++f.trades;
  if (t.profit > 0) ++f.wins;
  f.profit += t.profit;
  // An amount of 0 or below counts as unknown; an unpaired close arrives here with 0.
  if (t.amount > 0) {
    f.amount += t.amount;
    f.profitWithAmount += t.profit;
  } else {
    ++f.amountUnknown;
  }
  cumulative += t.profit;
  peak = std::max(peak, cumulative);
  f.maxDrawdown = std::max(f.maxDrawdown, peak - cumulative);
  if (t.feesRecorded) {
    ++f.feesRecorded;
    for (const Fee& fee : t.fees) f.fees[fee.asset] += fee.amount;
    f.legsWithoutFee += t.legsWithoutFee;
  } else {
    ++f.feesNotRecorded;
  }
  if (t.expected && t.realised) {
    ++f.compared;
    f.expected += *t.expected;
    f.realised += *t.realised;
    if (*t.realised > 0) ++f.survived;
  }
}

// The trades of the journal per mode, with what each put in where it is known.
void collectTrades(const Journal& j, Stats& s) {
  // Per mode (0 grid, 1 normal), FIFO queues of pointers into j.records keyed by record key; the
  // pointers are not kept past this function.
  std::unordered_map<std::string, std::deque<const Record*>> open[2];  // grid, normal
  for (const Record& r : j.records) {
    if (s.firstNs == 0 || r.timeNs < s.firstNs) s.firstNs = r.timeNs;
    s.lastNs = std::max(s.lastNs, r.timeNs);
    if (r.mode == Mode::Triangle) {
      Record t = r;
      // Only simulated triangles after a run header take that run's order amount; live ones keep
      // their own.
      if (!t.live && t.run >= 0) t.amount = j.runs[static_cast<size_t>(t.run)].orderAmount;
      s.triangle.trades.push_back(std::move(t));
      continue;
    }
    ModeStats& m = r.mode == Mode::Grid ? s.grid : s.normal;
    auto& waiting = open[r.mode == Mode::Grid ? 0 : 1][r.key];
    if (r.kind == Kind::Opened) {
      ++m.opened;
      waiting.push_back(&r);
      continue;
    }
    Record t = r;
    // Cleared so a close only carries the amount of the open it pairs with.
    t.amount = 0;
    if (waiting.empty()) {
      ++m.closedWithoutOpen;
    } else {
      t.amount = waiting.front()->amount;
      m.holdingNs += r.eventNs - waiting.front()->eventNs;
      ++m.paired;
      waiting.pop_front();
    }
    m.trades.push_back(std::move(t));
  }
  // Opens still queued at the end had no close.
  for (int i = 0; i < 2; ++i) {
    for (const auto& [symbol, waiting] : open[i]) (i == 0 ? s.grid : s.normal).openLeft += waiting.size();
  }
}

void rank(ModeStats& m) {
  std::unordered_map<std::string, Row> rows;
  for (const Record& t : m.trades) {
    Row& row = rows[t.key];
    row.name = t.key;
    ++row.count;
    if (t.profit > 0) ++row.wins;
    row.profit += t.profit;
  }
  std::vector<Row> all;
  for (auto& [name, row] : rows) all.push_back(std::move(row));
  std::sort(all.begin(), all.end(), [](const Row& a, const Row& b) {
    if (a.profit != b.profit) return a.profit > b.profit;
    if (a.count != b.count) return a.count > b.count;
    return a.name < b.name;
  });
  // Best takes up to ten from the top; worst takes up to ten from the bottom of what remains,
  // reversed: with 14 names best holds 10 and worst the last 4, worst first; with 8 names worst is
  // empty.
  const size_t best = std::min(kRanked, all.size());
  m.best.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(best));
  const size_t worst = std::min(kRanked, all.size() - best);
  m.worst.assign(all.rbegin(), all.rbegin() + static_cast<std::ptrdiff_t>(worst));
}

void summarise(ModeStats& m) {
  m.total = Summarise(m.trades);
  // The ordered map keeps days ascending; day * kDayNs is that day's midnight, from which the date
  // is formatted.
  std::map<int64_t, std::vector<Record>> byDay;
  for (const Record& t : m.trades) byDay[dayOf(t.timeNs)].push_back(t);
  for (const auto& [day, trades] : byDay) m.days.push_back(Day{UTCDate(day * kDayNs), Summarise(trades)});
  rank(m);
}

}  // namespace

std::optional<double> Figures::Return() const {
  if (amount <= 0) return std::nullopt;
  return profitWithAmount / amount;
}

Figures Summarise(const std::vector<Record>& trades) {
  Figures f;
  double cumulative = 0, peak = 0;
  for (const Record& t : trades) addTrade(f, t, cumulative, peak);
  return f;
}

const ModeStats& Stats::Of(Mode mode) const {
  return mode == Mode::Triangle ? triangle : mode == Mode::Grid ? grid : normal;
}

Stats Compute(const Journal& journal) {
  Stats s;
  collectTrades(journal, s);
  for (ModeStats* m : {&s.triangle, &s.grid, &s.normal}) summarise(*m);
  return s;
}

std::string UTCDate(int64_t ns) {
  std::time_t t = static_cast<std::time_t>(dayOf(ns) * 86'400);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

std::vector<Point> CumulativeProfit(const std::vector<Record>& records, Mode mode) {
  std::vector<Point> points;
  double total = 0;
  for (const auto& r : records) {
    // Opens bear no profit and are skipped; the running total follows journal order, not timeNs
    // order.
    if (r.mode != mode || r.kind == Kind::Opened) continue;
    total += r.profit;
    points.push_back(Point{r.timeNs, total});
  }
  return points;
}

}  // namespace report
