#pragma once
// The one list of the keys the bot reads from .env and the environment, in the order of the
// README's configuration table. The start-up warning on unknown keys, `velmora check` and the
// example .env of the package all follow it; a new key gets its row here, beside its field in
// config.h and its reading in LoadConfig.
#include <string>
#include <string_view>
#include <vector>

#include "logger/journal.h"
#include "utils/config.h"

namespace utils {

struct KnownKey {
  std::string_view name;
  // BINANCE_API_KEY and BINANCE_SECRET_KEY: never shown, only whether they are set.
  bool secret = false;
  // Read from the environment even when .env does not load (the exchange addresses and the
  // stream settings); every other key then takes the built-in configuration.
  bool withoutEnvFile = false;
  // The value the run uses, as text ("true", "0.001", "USDC,BTC"), read from the configuration;
  // for a secret only "set" or "not set".
  std::string (*value)(const Config& config) = nullptr;
};

const std::vector<KnownKey>& KnownKeys();

// The row of the key (exact name), or nullptr.
const KnownKey* FindKnownKey(std::string_view name);

// Whether a key of .env is read by anything: a known key, or one of the environment variables
// the programs honour when .env sets them (HTTPS_PROXY, NO_PROXY, SSL_CERT_FILE, NO_COLOR ...).
bool IsReadKey(std::string_view name);

// The known key a misspelt name most likely meant, or "" when none is close: the same name in
// another letter case; else the one known key that holds the name (API_KEY: BINANCE_API_KEY);
// else the nearest by edits (letters inserted, removed or replaced), when at most a third of
// the name's length (and at least 2) away. Ties go to the earlier key of the table.
std::string ClosestKnownKey(std::string_view name);

// The journal's header record of a run with this configuration: the mode, simulation, the fee
// rate, the order amount and the grid and normal keys (GRID_*, TRADING_* but TRADING_MODE) with
// the values the run uses, as the table shows them; version is the program's --version line.
// Nothing secret is in it.
logger::RunHeader RunHeaderOf(const Config& config, std::string version);

}  // namespace utils
