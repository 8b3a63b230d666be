#pragma once
// The run as the status page shows it: GET /status (JSON) and the status line are made from
// one Snapshot, taken without any lock of the hot path (atomics, the per-thread tables of
// the closest triangles, the boards' own mutexes, the order book's lock-free prices).
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/modes.h"
#include "arbitrage/closest.h"
#include "logger/logger.h"
#include "status/balances.h"
#include "status/latency.h"
#include "status/streams.h"
#include "status/trades.h"

namespace arbitrage {
class Orderbook;
}

namespace status {

// Fixed for the run.
struct RunInfo {
  std::string mode;  // TRADING_MODE
  // Every mode the bot runs (the registry's names): the per-mode figures list each.
  std::vector<std::string> modes{std::string(utils::kTriangleMode), std::string(utils::kGridMode),
                                 std::string(utils::kNormalMode)};
  // The mode holds positions (grid, normal): its trades are counted as positions opened and
  // closed, not as executions (the mode registry says which).
  bool positions = false;
  // Every mode that holds positions (the registry's): counted by positions closed, while the
  // others' executions are counted at their decision, and with no legs to show.
  std::vector<std::string> positionModes{std::string(utils::kGridMode), std::string(utils::kNormalMode)};
  bool HoldsPositions(std::string_view m) const {
    for (const auto& p : positionModes)
      if (p == m) return true;
    return false;
  }
  // What the tick latency measures for the mode ("Tick to decision").
  std::string tickMeasure = "Tick latency";
  bool simulation = true;
  std::chrono::system_clock::time_point started = std::chrono::system_clock::now();
  std::chrono::steady_clock::time_point startedSteady = std::chrono::steady_clock::now();
  double threshold = 0.01;  // a triangle is acted on above this profit figure
  // The fee a sale pays (FEE_RATE; 0 in an instant simulation): an open position is valued at its
  // bid less this fee.
  double feeRate = 0;
  // The run's settings as `velmora check` shows them (key, value): never a secret (the API key
  // and secret only "set" or "not set", NOTIFY_URL only its scheme and host).
  std::vector<std::pair<std::string, std::string>> settings;
};

struct StreamRow {
  int index = 0;
  std::vector<std::string> symbols;
  bool connected = false;
  uint64_t received = 0, applied = 0, reconnects = 0;
  double lastEventAge = -1;  // seconds; negative: no event yet
};

struct TriangleRow {
  std::string name;
  double profit = 0;
  double age = 0;  // seconds since that pricing
  bool cooldown = false;  // resting after an execution: not priced again until it ends
};

struct PositionRow {
  OpenPosition position;
  double current = 0;  // 0: no price
  double profit = 0;   // (current - entry) x quantity
  double held = 0;     // seconds since it opened
};

struct Snapshot {
  RunInfo run;
  double uptime = 0;
  std::vector<StreamRow> streams;
  std::vector<TriangleRow> closest;
  std::vector<TradeRecord> recent;
  std::vector<PositionRow> positions;
  std::vector<ClosedPosition> closed;
  std::vector<ProfitPoint> profitSeries;
  std::map<std::string, ModeTotals> byMode;
  uint64_t received = 0, applied = 0, evaluations = 0, cacheHits = 0, opportunities = 0;
  uint64_t executions = 0;  // every mode
  double profit = 0;        // realised, every mode
  logger::Notable lastWarning, lastError;
  LatencyFigures latency;
  // Live with a status page: the account's balances as last fetched; otherwise none (the
  // page says why: simulation reads no account).
  std::optional<BalanceView> balances;
  std::chrono::system_clock::time_point taken = std::chrono::system_clock::now();
  int streamsUp() const;
};

// ob may be null (no prices for positions).
Snapshot TakeSnapshot(const RunInfo& run, const arbitrage::Orderbook* ob);

// GET /status.
std::string StatusJSON(const Snapshot& s);

// The status line: events per second since the previous snapshot (elapsed seconds apart).
std::string StatusLine(const Snapshot& now, uint64_t receivedBefore, double elapsedSeconds);

}  // namespace status
