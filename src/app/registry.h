#pragma once
// The mode registry: one entry per mode the bot runs, and the one list of them. The start-up
// dispatches on it, the unrecognised-mode warning and `velmora check` name its modes, the status
// page counts per mode from it, and the replay builds the mode it is asked for from it. A new
// mode is a folder of its own and one entry here.
//
// The table is constant: read from any thread without a lock.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "arbitrage/mode.h"
#include "utils/config.h"

struct ModeEntry {
  std::string_view name;   // TRADING_MODE, exactly
  std::string_view title;  // "Triangle Arbitrage Mode", for the start-up line
  // It holds positions (opened, then closed): the status line and the run's summary count them
  // instead of executions.
  bool positions;
  // The mode over a run's parts (the live run, app/run_mode.h, and the replay drive it alike).
  arbitrage::ModeFactory make;
  // The status page: the balances it shows, and what its latency figure measures (the mode
  // decides on each price, or only stores it for its cycle).
  arbitrage::TradedAssetsOf tradedAssets;
  arbitrage::FundingAssetsOf fundingAssets;  // also `velmora check`'s balances
  arbitrage::OrderAmountOf orderAmount;      // `velmora check`: is there money for one order
  std::string_view tickMeasure;
};

// Every mode, in the order the warning and `velmora check` name them.
std::span<const ModeEntry> Modes();
// The entry of exactly this name, or nullptr.
const ModeEntry* FindMode(std::string_view name);
// The names, in order.
std::vector<std::string> ModeNames();
// "triangle, grid or normal".
std::string ModeNameList();

// The bot's check of the mode, right after the configuration is loaded: a TRADING_MODE that names
// no mode gets one warning (on the program-wide logger) quoting the value, so that a stray space
// or capital shows; the run still goes on and starts no mode. Programs that choose the mode
// themselves (the replay) or run none (the recorder) do not call it.
void WarnOnUnknownTradingMode(const utils::GeneralConfig& general);
