// The text of the report.
#include "format.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace report {

namespace {

void add(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void add(std::string& out, const char* format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  if (n > 0) out.append(buf, std::min(static_cast<size_t>(n), sizeof buf - 1));
}

unsigned long long u(uint64_t v) { return static_cast<unsigned long long>(v); }

void triangleSection(std::string& out, const TriangleStats& t) {
  out += "\nTriangle mode\n";
  if (t.executions == 0) {
    out += "  no executions\n";
    return;
  }
  add(out, "  executions            %llu\n", u(t.executions));
  add(out, "  total profit          %.6f USDC\n", t.profit);
  add(out, "  mean profit           %.6f USDC\n", t.profit / static_cast<double>(t.executions));
  out += "  best triangles by profit\n";
  add(out, "    %2s  %-40s %7s %14s\n", "#", "triangle", "count", "profit USDC");
  int rank = 0;
  for (const auto& row : t.best) add(out, "    %2d  %-40s %7llu %14.6f\n", ++rank, row.triangle.c_str(), u(row.count), row.profit);
}

void positionSection(std::string& out, const char* title, const PositionStats& p) {
  add(out, "\n%s\n", title);
  if (p.opened == 0 && p.closed == 0) {
    out += "  no positions\n";
    return;
  }
  add(out, "  positions opened      %llu\n", u(p.opened));
  add(out, "  positions closed      %llu\n", u(p.closed));
  add(out, "  wins / losses         %llu / %llu\n", u(p.wins), u(p.losses));
  if (p.closed > 0) {
    add(out, "  win rate              %.1f %%\n", 100.0 * static_cast<double>(p.wins) / static_cast<double>(p.closed));
  } else {
    out += "  win rate              -\n";
  }
  add(out, "  total profit          %.6f USDC\n", p.profit);
  add(out, "  mean holding time     %s\n",
      p.paired ? Duration(p.holdingNs / static_cast<int64_t>(p.paired)).c_str() : "-");
  add(out, "  open positions left   %llu\n", u(p.openLeft));
  if (p.closedWithoutOpen) add(out, "  closes without open   %llu\n", u(p.closedWithoutOpen));
  if (p.perSymbol.empty()) return;
  out += "  profit per symbol\n";
  add(out, "    %-14s %7s %5s %14s\n", "symbol", "closed", "wins", "profit USDC");
  for (const auto& [symbol, row] : p.perSymbol)
    add(out, "    %-14s %7llu %5llu %14.6f\n", symbol.c_str(), u(row.closed), u(row.wins), row.profit);
}

}  // namespace

std::string UTCTime(int64_t ns) {
  std::time_t t = static_cast<std::time_t>(ns / 1'000'000'000 - (ns % 1'000'000'000 < 0 ? 1 : 0));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return buf;
}

std::string Duration(int64_t ns) {
  int64_t s = ns / 1'000'000'000;
  std::string out;
  if (s < 0) {
    out = "-";
    s = -s;
  }
  char buf[64];
  if (s >= 86400) {
    std::snprintf(buf, sizeof buf, "%lldd %02lldh %02lldm", static_cast<long long>(s / 86400),
                  static_cast<long long>(s % 86400 / 3600), static_cast<long long>(s % 3600 / 60));
  } else if (s >= 3600) {
    std::snprintf(buf, sizeof buf, "%lldh %02lldm %02llds", static_cast<long long>(s / 3600),
                  static_cast<long long>(s % 3600 / 60), static_cast<long long>(s % 60));
  } else if (s >= 60) {
    std::snprintf(buf, sizeof buf, "%lldm %02llds", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
  } else {
    std::snprintf(buf, sizeof buf, "%llds", static_cast<long long>(s));
  }
  return out + buf;
}

std::string FormatReport(const Journal& journal, const Stats& stats) {
  std::string out;
  add(out, "Journal: %zu file%s, %llu records, %llu invalid line%s\n", journal.files.size(),
      journal.files.size() == 1 ? "" : "s", u(journal.records.size()), u(journal.invalid),
      journal.invalid == 1 ? "" : "s");
  if (!journal.records.empty())
    add(out, "Period:  %s to %s\n", UTCTime(stats.firstNs).c_str(), UTCTime(stats.lastNs).c_str());
  triangleSection(out, stats.triangle);
  positionSection(out, "Grid mode", stats.grid);
  positionSection(out, "Normal mode", stats.normal);
  if (journal.invalid > 0) {
    add(out, "\nInvalid lines (%llu, skipped)\n", u(journal.invalid));
    for (const auto& sample : journal.invalidSamples) add(out, "  %s\n", sample.c_str());
    if (journal.invalid > journal.invalidSamples.size())
      add(out, "  ... and %llu more\n", u(journal.invalid - journal.invalidSamples.size()));
  }
  return out;
}

}  // namespace report
