// `velmora check`: the data directory, the settings and the mode.
#include <cstdlib>
#include <string>

#include "app/check_parts.h"
#include "app/registry.h"
#include "base/modes.h"
#include "base/escape.h"
#include "base/home.h"
#include "base/text.h"
#include "utils/keys.h"

namespace {

// Empty text, a space at either end or a control character shows in quotes, escaped.
bool NeedsQuotes(const std::string& value) {
  // A value with a space at an end would be invisible in the column, and an empty one would leave
  // the column blank.
  return value.empty() || value.front() == ' ' || value.back() == ' ' || utils::HasControlCharacter(value);
}

}  // namespace

void CheckDataDirectory(CheckReport& report, const utils::Config& config) {
  report.Section("Data directory");
  // Width 12 puts this section's values in a narrower column than the default 24.
  report.Row("directory", utils::DataDirectory(), std::string("(") + utils::DataDirectorySource() + ")", 12);
  const utils::Error& envErr = config.Sources->EnvFileErr;
  report.Row(".env", envErr ? "not loaded: " + envErr.Text() : "loaded", {}, 12);
  // The configuration's own warning says so too (below).
  if (envErr)
    report.Line("the built-in configuration is used (simulation, grid mode); of the environment only the "
                "exchange addresses and the stream keys");
}

void CheckSettings(CheckReport& report, const utils::Config& config, const std::vector<std::string>& notes) {
  report.Section("Settings (key, value the run uses, where it came from)");
  for (const utils::KnownKey& key : utils::KnownKeys()) {
    const std::string name(key.name);
    const auto found = config.Sources->Origins.find(name);
    // A key with no recorded origin is shown as coming from the default.
    const utils::Origin from = found == config.Sources->Origins.end() ? utils::Origin::kDefault : found->second;
    // A secret's row says only "set" or "not set" (KnownKey::value never gives more).
    std::string value = key.value(config);
    if (!key.secret && NeedsQuotes(value)) value = utils::Quoted(value);
    std::string origin = utils::OriginName(from);
    const char* given = std::getenv(name.c_str());
    // The process environment is read directly: a key whose origin is not the default and whose
    // variable is present but empty gets "(empty)" after its origin, so a blank value reads as
    // deliberately blank.
    if (from != utils::Origin::kDefault && given && *given == '\0') origin += " (empty)";
    report.Row(name, value, origin);
  }

  const auto& unknown = config.Sources->UnknownKeys;
  if (!unknown.empty()) {
    report.Section("Unknown keys in .env (nothing reads them)");
    for (const std::string& key : unknown) {
      // An empty answer means no known key is close enough, and the key is only called not a
      // setting.
      const std::string closest = utils::ClosestKnownKey(key);
      report.Warn(key + (closest.empty() ? ": not a setting" : ": did you mean " + closest + "?"));
    }
  }

  if (!notes.empty()) {
    report.Section("Warnings of the configuration (the bot logs them at start)");
    for (const std::string& note : notes) report.Warn(note);
  }

  report.Section("Start-up checks of the settings");
  // Both checks run even when the first refuses, so every reason is listed; the passed line
  // appears only when neither refused.
  bool refused = false;
  if (auto err = utils::CheckCredentials(*config.GeneralConfig)) {
    report.Refuse(err.Text());
    refused = true;
  }
  if (auto err = utils::CheckStartSettings(config)) {
    report.Refuse(err.Text());
    refused = true;
  }
  if (!refused)
    report.Line("passed: no control character in the API key or secret; SIMULATION_MODE and the mode's "
                "money amount are usable");
}

void CheckMode(CheckReport& report, const utils::Config& config) {
  const auto& g = *config.GeneralConfig;
  report.Section("Mode");
  // An unknown mode is refused and gets no mode row, but the orders row still follows.
  if (!FindMode(g.TradingMode)) {
    report.Refuse("TRADING_MODE " + utils::Quoted(g.TradingMode) + " is not " + ModeNameList() +
                  " (exact, lower case): a run loads the market and ends without trading");
  } else {
    report.Row("mode", g.TradingMode, {}, 12);
  }
  if (g.SimulationModeErr) return;  // refused with the settings
  if (g.SimulationMode) {
    report.Row("orders", "SIMULATION: no order is sent; trades are only logged and journalled", {}, 12);
  } else {
    report.Row("orders", "LIVE TRADING: real orders with real money", {}, 12);
    // Live trading because of a setting left unset is only a warning, not a refusal.
    if (g.SimulationModeMissing)
      report.Warn("SIMULATION_MODE is not set, so the bot trades live; set SIMULATION_MODE=true to simulate");
  }
  // Reached only when SIMULATION_MODE parsed; triangle mode without withdrawals is refused in
  // simulation as well as live.
  if (g.TradingMode == utils::kTriangleMode && !g.WdEnabled)
    report.Refuse("WD_ENABLED is not true: triangle mode stops at start (\"Enable withdrawals for this token\")");
}
