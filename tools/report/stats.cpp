// Per-mode figures of the journal.
#include "stats.h"

#include <algorithm>
#include <deque>
#include <unordered_map>

namespace report {

namespace {

void addTriangle(TriangleStats& t, std::unordered_map<std::string, TriangleRow>& rows, const Record& r) {
  ++t.executions;
  t.profit += r.profit;
  auto& row = rows[r.key];
  row.triangle = r.key;
  ++row.count;
  row.profit += r.profit;
}

void addPosition(PositionStats& p, std::unordered_map<std::string, std::deque<int64_t>>& open, const Record& r) {
  auto& waiting = open[r.key];
  if (r.kind == Kind::Opened) {
    ++p.opened;
    waiting.push_back(r.eventNs);
    return;
  }
  ++p.closed;
  p.profit += r.profit;
  auto& row = p.perSymbol[r.key];
  ++row.closed;
  row.profit += r.profit;
  if (r.profit > 0) {
    ++p.wins;
    ++row.wins;
  } else {
    ++p.losses;
  }
  if (waiting.empty()) {
    ++p.closedWithoutOpen;
    return;
  }
  p.holdingNs += r.eventNs - waiting.front();
  ++p.paired;
  waiting.pop_front();
}

}  // namespace

Stats Compute(const std::vector<Record>& records) {
  Stats s;
  std::unordered_map<std::string, TriangleRow> rows;
  std::unordered_map<std::string, std::deque<int64_t>> gridOpen, normalOpen;
  for (const auto& r : records) {
    if (s.firstNs == 0 || r.timeNs < s.firstNs) s.firstNs = r.timeNs;
    s.lastNs = std::max(s.lastNs, r.timeNs);
    switch (r.mode) {
      case Mode::Triangle: addTriangle(s.triangle, rows, r); break;
      case Mode::Grid: addPosition(s.grid, gridOpen, r); break;
      case Mode::Normal: addPosition(s.normal, normalOpen, r); break;
    }
  }
  for (auto* m : {&gridOpen, &normalOpen}) {
    PositionStats& p = m == &gridOpen ? s.grid : s.normal;
    for (const auto& [symbol, waiting] : *m) p.openLeft += waiting.size();
  }
  for (auto& [name, row] : rows) s.triangle.best.push_back(row);
  std::sort(s.triangle.best.begin(), s.triangle.best.end(), [](const TriangleRow& a, const TriangleRow& b) {
    if (a.profit != b.profit) return a.profit > b.profit;
    if (a.count != b.count) return a.count > b.count;
    return a.triangle < b.triangle;
  });
  if (s.triangle.best.size() > 10) s.triangle.best.resize(10);
  return s;
}

std::vector<Point> CumulativeProfit(const std::vector<Record>& records, Mode mode) {
  std::vector<Point> points;
  double total = 0;
  for (const auto& r : records) {
    if (r.mode != mode || r.kind == Kind::Opened) continue;
    total += r.profit;
    points.push_back(Point{r.timeNs, total});
  }
  return points;
}

}  // namespace report
