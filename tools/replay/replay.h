#pragma once
// velmora-replay: any mode over a recording, offline.
//
// The mode is built from the bot's mode registry and driven as a live run drives it
// (arbitrage/mode.h), through the bot's own code: the stream decoder, the book-ticker handler,
// the order book, the mode (triangles with their pricing, gating and cooldown; the grid or
// normal bot with its cycles) and the journal. Time is the recording's: before each frame the
// mode's timers (cooldowns) are moved to its receive time and the mode's period ticks due by
// then fire, and every log line and journal record takes its time from there, so the same
// recording always gives the same journal records, however fast it is read. Simulation is
// forced on: the replay has no exchange client and never sends an order. The journal starts
// with the run's header record (logger::JournalRunStart), at the time the recorder started
// (recording.json), or at the first frame's time when the recording does not say.
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"

namespace replay {

struct ReplayOptions {
  std::string recording;     // directory or frames file
  std::string mode = "triangle";  // a name of the mode registry
  std::string exchangeInfo;  // empty: exchangeinfo.json beside the frames
  std::string bookTicker;    // empty: bookticker.json beside the frames
  std::string logDir = "log";  // the journal and the replay's own log go here
  double speed = 0;          // 0: as fast as the processor allows; 1: the recorded pace
  std::optional<double> feeRate;           // overrides BINANCE_FEE_RATE
  std::optional<double> orderAmount;       // overrides ORDER_USDC_AMOUNT
  std::optional<double> simulationAmount;  // overrides SIMULATION_USDC_AMOUNT
  std::optional<std::string> fills;        // overrides SIMULATION_FILLS: instant or realistic
  std::optional<int64_t> latencyMs;        // overrides SIMULATION_LATENCY_MS
  // A recording that cannot be read whole (a damaged line, a cut gzip file) ends the replay
  // with an error at the damage; true: the damage is skipped and counted, the rest replayed.
  bool allowDamaged = false;
};

struct ReplaySummary {
  uint64_t frames = 0;
  uint64_t undecodable = 0;  // frames the decoder refused (not book-ticker events)
  uint64_t damaged = 0;      // lines not readable, files cut or unreadable (see RecordingReader)
  uint64_t untimed = 0;      // frames the recording gave no receive time (set 10 ms apart)
  size_t symbols = 0;        // in the order book
  size_t symbolsUpdated = 0; // of those, seen in at least one frame
  size_t triangles = 0;
  uint64_t evaluations = 0;    // triangle mode: triangles priced
  uint64_t opportunities = 0;  // triangle mode: pricings above the threshold
  uint64_t executions = 0;     // simulated triangle executions, or positions closed
  uint64_t opened = 0;         // grid and normal: positions opened
  double profit = 0;           // their summed profit
  std::string mode;
  int64_t firstNs = 0, lastNs = 0;  // receive times of the first and last frame
  std::string journal;              // the journal file written
};

utils::Result<ReplaySummary> RunReplay(const ReplayOptions& options);

// The summary as printed: one "name value" line per figure.
std::string FormatSummary(const ReplaySummary& s);

}  // namespace replay
