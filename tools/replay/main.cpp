// velmora-replay: any mode over a recording, offline, on the recording's clock.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "app/registry.h"
#include "replay.h"
#include "program/cli.h"

int main(int argc, char** argv) {
  CLI::App app{
      "Runs a mode over a recording made by velmora-record, offline, through the bot's own order\n"
      "book, mode (triangles, gating and cooldown; the grid or normal bot and its cycles) and\n"
      "journal, on the recording's clock. Reads its settings from .env like the bot. Simulation\n"
      "is always on: the replay never sends an order."};
  program::AddVersionFlag(app, "velmora-replay");
  replay::ReplayOptions o;
  // The overrides are read into locals and copied into the options only when given on the command
  // line, so an absent flag leaves the .env setting in force.
  double fee = 0, order = 0, simulation = 0;
  app.add_option("recording", o.recording,
                 "recording directory, or one frames file: the recorder's frames-*.jsonl[.gz], a capture with "
                 "receive times (*.recv.tsv) or bare frames (*.jsonl)")->required();
  app.add_option("--mode", o.mode, "the mode to replay: " + ModeNameList())
      ->capture_default_str()
      ->check(CLI::IsMember(ModeNames()));
  // 0 disables pacing; negative values are rejected by the check.
  app.add_option("--speed", o.speed, "times the recorded pace (1: real time); 0: as fast as possible")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
  app.add_option("--log-dir", o.logDir, "where the journal (simulated-trades.log) and replay.log are written")
      ->capture_default_str();
  app.add_option("--exchange-info", o.exchangeInfo, "exchange information (default: exchangeinfo.json of the recording)");
  app.add_option("--book-ticker", o.bookTicker, "first prices (default: bookticker.json of the recording)");
  // Passed on to the reader; without it, the first damaged line or file ends the replay with an
  // error.
  app.add_flag("--allow-damaged", o.allowDamaged,
               "replay what can be read of a damaged recording (a cut line, a cut gzip file), counting the "
               "damage; without it a recording that cannot be read whole is an error");
  auto* feeOpt = app.add_option("--fee-rate", fee, "fee rate per leg, instead of BINANCE_FEE_RATE")
                     ->check(CLI::Range(0.0, 1.0));
  auto* orderOpt = app.add_option("--order-amount", order, "USDC per triangle, instead of ORDER_USDC_AMOUNT")
                       ->check(CLI::PositiveNumber);
  auto* simOpt = app.add_option("--simulation-amount", simulation,
                                "no longer used: triangles are priced at the order amount")
                     ->check(CLI::PositiveNumber);
  std::string fills;
  int64_t latency = 0;
  auto* fillsOpt = app.add_option("--fills", fills, "how simulated triangles fill, instead of SIMULATION_FILLS")
                       ->check(CLI::IsMember({"instant", "realistic"}));
  auto* latencyOpt =
      app.add_option("--latency-ms", latency, "milliseconds between legs of realistic fills, instead of "
                                              "SIMULATION_LATENCY_MS")
          ->check(CLI::Range(int64_t{0}, int64_t{60000}));
  if (auto status = program::Parse(app, argc, argv)) return *status;
  // count() is nonzero only when the option appeared, so a default of the locals is never copied
  // over the options.
  if (fillsOpt->count()) o.fills = fills;
  if (latencyOpt->count()) o.latencyMs = latency;
  if (feeOpt->count()) o.feeRate = fee;
  if (orderOpt->count()) o.orderAmount = order;
  if (simOpt->count()) o.simulationAmount = simulation;

  // Flushed before the replay starts, so this notice comes before anything the replay prints.
  std::printf("Simulation forced on: the replay never sends an order.\n");
  std::fflush(stdout);
  auto [summary, err] = replay::RunReplay(o);
  // The summary is printed even after an error, covering the part that was replayed.
  std::fputs(replay::FormatSummary(summary).c_str(), stdout);
  if (err) {
    std::fprintf(stderr, "velmora-replay: %s\n", err.Text().c_str());
    return 1;
  }
  return 0;
}
