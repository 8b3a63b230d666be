// velmora-report: what the journal says the strategies earned, with a chart.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <string>

#include "chart.h"
#include "export.h"
#include "format.h"
#include "journal.h"
#include "stats.h"
#include "program/cli.h"

// Parses the command line, reads every journal file found under the log directory, computes the
// per-mode statistics once and prints them in exactly one format: JSON, CSV or text when neither
// flag is given, the first two excluding each other. A status returned by program::Parse ends the
// run with that status before any file is read. With no journal file it exits 1 without printing a
// report. The chart is written only after the report has gone to stdout, so a failed write returns
// 1 with the report already printed; close() runs before the stream check so a failed final flush
// counts too. Only the text report names the chart file, keeping JSON or CSV output alone on
// stdout.
int main(int argc, char** argv) {
  CLI::App app{
      "Reads the trade journal (simulated-trades.log and its rotated files, oldest first) and prints\n"
      "the settings of each run (from the journal's run headers), then per mode: trades, profit,\n"
      "return on the amount traded, maximum drawdown, fees paid, expected against realised profit,\n"
      "the best and worst triangles or symbols and a table per day (UTC); grid and normal positions\n"
      "opened and closed and their holding time. Lines that are not journal records are counted and\n"
      "listed, never fatal."};
  program::AddVersionFlag(app, "velmora-report");
  std::string logDir = "log";
  std::string chart;
  bool json = false, csv = false;
  app.add_option("--log-dir", logDir, "the directory holding simulated-trades.log")->capture_default_str();
  app.add_option("--chart", chart, "write an SVG chart of cumulative profit over time to this file");
  auto* jsonFlag = app.add_flag("--json", json, "print the report as one JSON document instead of text");
  app.add_flag("--csv", csv, "print one CSV row per mode and UTC day, and a total per mode, instead of text")
      ->excludes(jsonFlag);
  if (auto status = program::Parse(app, argc, argv)) return *status;

  const auto files = report::JournalFiles(logDir);
  if (files.empty()) {
    std::fprintf(stderr, "velmora-report: no journal in %s (simulated-trades.log)\n", logDir.c_str());
    return 1;
  }
  const report::Journal journal = report::ReadJournal(files);
  const report::Stats stats = report::Compute(journal);
  const std::string out = json  ? report::ReportJSON(journal, stats)
                          : csv ? report::ReportCSV(stats)
                                : report::FormatReport(journal, stats);
  std::fputs(out.c_str(), stdout);
  if (!chart.empty()) {
    std::ofstream file(chart, std::ios::binary | std::ios::trunc);
    file << report::ChartSVG(journal.records);
    file.close();
    if (!file) {
      std::fprintf(stderr, "velmora-report: cannot write %s\n", chart.c_str());
      return 1;
    }
    if (!json && !csv) std::printf("\nChart: %s\n", chart.c_str());
  }
  return 0;
}
