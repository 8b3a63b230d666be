// velmora-report: what the journal says the strategies earned, with a chart.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <string>

#include "chart.h"
#include "format.h"
#include "journal.h"
#include "stats.h"
#include "program/cli.h"

int main(int argc, char** argv) {
  CLI::App app{
      "Reads the trade journal (simulated-trades.log and its rotated files, oldest first) and prints\n"
      "per mode: triangle executions and profit with the ten best triangles; grid and normal\n"
      "positions opened and closed, wins and losses, profit per symbol, holding time. Lines that\n"
      "are not journal records are counted and listed, never fatal."};
  program::AddVersionFlag(app, "velmora-report");
  std::string logDir = "log";
  std::string chart;
  app.add_option("--log-dir", logDir, "the directory holding simulated-trades.log")->capture_default_str();
  app.add_option("--chart", chart, "write an SVG chart of cumulative profit over time to this file");
  if (auto status = program::Parse(app, argc, argv)) return *status;

  const auto files = report::JournalFiles(logDir);
  if (files.empty()) {
    std::fprintf(stderr, "velmora-report: no journal in %s (simulated-trades.log)\n", logDir.c_str());
    return 1;
  }
  const report::Journal journal = report::ReadJournal(files);
  const report::Stats stats = report::Compute(journal.records);
  std::fputs(report::FormatReport(journal, stats).c_str(), stdout);
  if (!chart.empty()) {
    std::ofstream out(chart, std::ios::binary | std::ios::trunc);
    out << report::ChartSVG(journal.records);
    out.close();
    if (!out) {
      std::fprintf(stderr, "velmora-report: cannot write %s\n", chart.c_str());
      return 1;
    }
    std::printf("\nChart: %s\n", chart.c_str());
  }
  return 0;
}
