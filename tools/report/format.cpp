// The text of the report.
#include "format.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <map>

#include "base/escape.h"

namespace report {

namespace {

// Declared separately so the compiler checks every call's arguments against its printf format, as
// with printf itself.
void add(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Appends one printf-formatted piece to out; each piece must fit the 512-byte buffer, so the
// longest line of the report is one call.
void add(std::string& out, const char* format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  // vsnprintf returns the length the whole text would have had, which may exceed what was written.
  int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  // Output longer than 511 characters is cut at 511; a negative result (a format error) or an
  // empty result appends nothing.
  if (n > 0) out.append(buf, std::min(static_cast<size_t>(n), sizeof buf - 1));
}

// uint64_t is not unsigned long long on every platform, so counts go through this cast before any
// %llu.
unsigned long long u(uint64_t v) { return static_cast<unsigned long long>(v); }

// Text from the journal as the terminal may show it (no control character gets through).
std::string shown(std::string_view text) { return utils::Escaped(text, utils::Escaping::Terminal); }

// A percentage; whole must not be zero, which every caller checks first (trades > 0, compared >
// 0).
double share(uint64_t part, uint64_t whole) { return 100.0 * static_cast<double>(part) / static_cast<double>(whole); }

// "0.045000 USDC, 0.000100 BNB": USDC first, then the other assets by name.
std::string feeList(const std::map<std::string, double>& fees) {
  std::string out;
  auto one = [&](const std::string& asset, double amount) {
    if (!out.empty()) out += ", ";
    add(out, "%.6f %s", amount, asset.c_str());
  };
  // USDC goes first, then the std::map's own order, alphabetical by asset, for the rest.
  if (auto usdc = fees.find("USDC"); usdc != fees.end()) one(usdc->first, usdc->second);
  for (const auto& [asset, amount] : fees)
    if (asset != "USDC") one(asset, amount);
  // "0" when trades recorded their fees but none paid anything, so the map stayed empty.
  return out.empty() ? "0" : out;
}

std::string feesText(const Figures& f) {
  // Only when no trade recorded its fees at all; a mix of recorded and unrecorded shows the
  // recorded sum plus the count left out.
  if (f.feesRecorded == 0) return "not recorded";
  std::string out = feeList(f.fees);
  // For example "0.045000 USDC (3 trades)".
  add(out, " (%llu trade%s)", u(f.feesRecorded), f.feesRecorded == 1 ? "" : "s");
  if (f.feesNotRecorded) add(out, "; not recorded for %llu", u(f.feesNotRecorded));
  if (f.legsWithoutFee) add(out, "; %llu leg%s reported no commission", u(f.legsWithoutFee), f.legsWithoutFee == 1 ? "" : "s");
  return out;
}

// The return on the amount traded; why it is not known when it is not.
std::string returnText(const Figures& f, const char* whyUnknown) {
  std::string out;
  // Return() is empty when no amount is known; otherwise the fraction is printed as a percentage,
  // 0.0012 as "0.1200 %".
  if (auto r = f.Return()) {
    add(out, "%.4f %% of %.6f USDC", 100 * *r, f.amount);
    if (f.amountUnknown) add(out, " (%llu trade%s without a known amount left out)", u(f.amountUnknown), f.amountUnknown == 1 ? "" : "s");
  } else {
    add(out, "not known: %s", whyUnknown);
  }
  return out;
}

// The figures every mode has, after its own counts.
void figures(std::string& out, const Figures& f, const char* whyUnknown) {
  add(out, "  total profit          %.6f USDC\n", f.profit);
  // Callers reach this only with trades > 0, so the division is defined.
  add(out, "  mean profit           %.6f USDC\n", f.profit / static_cast<double>(f.trades));
  add(out, "  return on amount      %s\n", returnText(f, whyUnknown).c_str());
  add(out, "  maximum drawdown      %.6f USDC\n", f.maxDrawdown);
  add(out, "  fees paid             %s\n", feesText(f).c_str());
  if (f.compared) {
    add(out, "  expected / realised   %.6f / %.6f USDC over %llu trade%s with both", f.expected, f.realised,
        u(f.compared), f.compared == 1 ? "" : "s");
    // Skipped when expected is zero or negative, where the ratio would divide by zero or flip its
    // meaning.
    if (f.expected > 0) add(out, " (%.1f %% realised)", 100 * f.realised / f.expected);
    add(out, "\n  survived              %llu of %llu (%.1f %%) still made a profit when filled\n", u(f.survived),
        u(f.compared), share(f.survived, f.compared));
  }
}

// positions selects the layout with a wins column (grid and normal symbols); triangles show only a
// count.
void ranking(std::string& out, const char* title, const char* what, const std::vector<Row>& rows, bool positions) {
  if (rows.empty()) return;
  add(out, "  %s\n", title);
  if (positions) {
    add(out, "    %2s  %-40s %7s %5s %14s\n", "#", what, "closed", "wins", "profit USDC");
  } else {
    add(out, "    %2s  %-40s %7s %14s\n", "#", what, "count", "profit USDC");
  }
  int rank = 0;
  for (const auto& row : rows) {
    if (positions) {
      // Names come from the journal, so they pass through shown before reaching the terminal.
      add(out, "    %2d  %-40s %7llu %5llu %14.6f\n", ++rank, shown(row.name).c_str(), u(row.count), u(row.wins),
          row.profit);
    } else {
      add(out, "    %2d  %-40s %7llu %14.6f\n", ++rank, shown(row.name).c_str(), u(row.count), row.profit);
    }
  }
}

void perDay(std::string& out, const std::vector<Day>& days) {
  out += "  per day (UTC)\n";
  add(out, "    %-10s %7s %5s %14s %14s %9s %12s %12s\n", "date", "trades", "wins", "profit USDC", "amount USDC",
      "return", "drawdown", "fees USDC");
  for (const Day& d : days) {
    const Figures& f = d.figures;
    // Each column keeps "-" unless its figure is known for that day.
    char ret[32] = "-", fees[32] = "-", amount[32] = "-";
    // The amount is "-" only when nothing is known: no amount counted and at least one trade
    // without one.
    if (f.amount > 0 || f.amountUnknown == 0) std::snprintf(amount, sizeof amount, "%.6f", f.amount);
    if (auto r = f.Return()) std::snprintf(ret, sizeof ret, "%.4f%%", 100 * *r);
    // The column is USDC fees only; a day whose recorded fees were all in other assets shows 0.
    if (f.feesRecorded) {
      auto usdc = f.fees.find("USDC");
      std::snprintf(fees, sizeof fees, "%.6f", usdc == f.fees.end() ? 0.0 : usdc->second);
    }
    add(out, "    %-10s %7llu %5llu %14.6f %14s %9s %12.6f %12s\n", d.date.c_str(), u(f.trades), u(f.wins), f.profit,
        amount, ret, f.maxDrawdown, fees);
  }
}

void triangleSection(std::string& out, const ModeStats& m) {
  out += "\nTriangle mode\n";
  const Figures& f = m.total;
  // With no execution there is nothing to rank or average, and figures would divide by zero.
  if (f.trades == 0) {
    out += "  no executions\n";
    return;
  }
  add(out, "  executions            %llu\n", u(f.trades));
  // Losses are every trade that is not a win, zero-profit trades included.
  add(out, "  wins / losses         %llu / %llu\n", u(f.wins), u(f.trades - f.wins));
  figures(out, f, "no run header gives the order amount of the simulated executions");
  ranking(out, "best triangles by profit", "triangle", m.best, false);
  ranking(out, "worst triangles by profit", "triangle", m.worst, false);
  perDay(out, m.days);
}

void positionSection(std::string& out, const char* title, const ModeStats& m) {
  add(out, "\n%s\n", title);
  const Figures& f = m.total;
  // A mode is empty only when it neither opened nor closed a position; opens alone still show
  // their counts.
  if (m.opened == 0 && f.trades == 0) {
    out += "  no positions\n";
    return;
  }
  add(out, "  positions opened      %llu\n", u(m.opened));
  add(out, "  positions closed      %llu\n", u(f.trades));
  add(out, "  wins / losses         %llu / %llu\n", u(f.wins), u(f.trades - f.wins));
  if (f.trades > 0) {
    add(out, "  win rate              %.1f %%\n", share(f.wins, f.trades));
  } else {
    out += "  win rate              -\n";
  }
  add(out, "  mean holding time     %s\n",
      m.paired ? Duration(m.holdingNs / static_cast<int64_t>(m.paired)).c_str() : "-");
  add(out, "  open positions left   %llu\n", u(m.openLeft));
  if (m.closedWithoutOpen) add(out, "  closes without open   %llu\n", u(m.closedWithoutOpen));
  // Opens without any close stop here, before figures divides by trades.
  if (f.trades == 0) return;
  figures(out, f, "the openings of the closed positions are older than the journal");
  ranking(out, "best symbols by profit", "symbol", m.best, true);
  ranking(out, "worst symbols by profit", "symbol", m.worst, true);
  perDay(out, m.days);
}

// The settings of each run, from the header records; a setting list only where it changed.
void runsSection(std::string& out, const Journal& journal) {
  out += "\nRuns\n";
  if (journal.runs.empty()) {
    out += "  no run header in the journal: the settings of its runs are not known\n";
    return;
  }
  // The previous header, so an unchanged setting list is printed once; the pointer stays valid
  // because runs is not changed here.
  const RunHeader* before = nullptr;
  for (const RunHeader& h : journal.runs) {
    add(out, "  %s  %s\n", UTCTime(h.timeNs).c_str(), shown(h.version).c_str());
    add(out, "    mode %s, %s, fee rate %g, order amount %g USDC\n", h.mode.empty() ? "(none)" : shown(h.mode).c_str(),
        h.simulation ? "simulation" : "LIVE", h.feeRate, h.orderAmount);
    if (before && before->settings == h.settings) {
      out += "    settings as above\n";
    } else if (!h.settings.empty()) {
      std::string line = "   ";
      for (const auto& [key, value] : h.settings) {
        const std::string item = " " + shown(key) + "=" + shown(value);
        // Wraps before an item would take the line past 100 characters; each item brings its own
        // leading space, so listed lines start with four spaces.
        if (line.size() + item.size() > 100) {
          out += line + "\n";
          line = "   ";
        }
        line += item;
      }
      out += line + "\n";
    }
    before = &h;
  }
}

}  // namespace

std::string UTCTime(int64_t ns) {
  // Floors toward negative infinity so times before 1970 keep the right second: -1 ns gives second
  // -1, not 0.
  std::time_t t = static_cast<std::time_t>(ns / 1'000'000'000 - (ns % 1'000'000'000 < 0 ? 1 : 0));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return buf;
}

std::string Duration(int64_t ns) {
  // Truncates toward zero, so sub-second remainders are dropped in both directions.
  int64_t s = ns / 1'000'000'000;
  std::string out;
  if (s < 0) {
    out = "-";
    s = -s;
  }
  char buf[64];
  // From a day up the seconds are left out: 266700 s gives "3d 02h 05m".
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
  // Without records the period line is left out, since stats then hold no first and last time.
  if (!journal.records.empty())
    add(out, "Period:  %s to %s\n", UTCTime(stats.firstNs).c_str(), UTCTime(stats.lastNs).c_str());
  runsSection(out, journal);
  triangleSection(out, stats.triangle);
  positionSection(out, "Grid mode", stats.grid);
  positionSection(out, "Normal mode", stats.normal);
  if (journal.invalid > 0) {
    add(out, "\nInvalid lines (%llu, skipped)\n", u(journal.invalid));
    for (const auto& sample : journal.invalidSamples) add(out, "  %s\n", sample.c_str());
    // invalid counts every bad line, while only the first few are kept as samples; the rest are
    // only counted here.
    if (journal.invalid > journal.invalidSamples.size())
      add(out, "  ... and %llu more\n", u(journal.invalid - journal.invalidSamples.size()));
  }
  return out;
}

}  // namespace report
