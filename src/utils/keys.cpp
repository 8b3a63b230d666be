// The known keys and the nearest-key suggestion.
#include "utils/keys.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "client/url.h"
#include "logger/format.h"

namespace utils {
namespace {

// The Text overloads let every row's lambda turn its field into text; the type of the row's
// expression chooses the overload.
std::string Text(bool v) { return v ? "true" : "false"; }
std::string Text(double v) { return logger::FormatFloat(v); }
std::string Text(int64_t v) { return std::to_string(v); }
std::string Text(const std::string& v) { return v; }
std::string Text(const std::vector<std::string>& items) {
  std::string out;
  // Joins with commas and no spaces: {"USDC","BTC"} gives "USDC,BTC", and an empty list gives "".
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out;
}
// A secret is never shown, only whether it is there.
std::string SetOrNot(const std::string& secret) { return secret.empty() ? "not set" : "set"; }
// A webhook's address may hold its token (in the path or the query): only its scheme and host.
std::string NotifyAddress(const std::string& url) {
  // An empty address stays empty, so an unset webhook shows as nothing rather than as a host.
  return url.empty() ? std::string() : client::SchemeAndHost(url) + "/... (rest not shown)";
}
// A money amount that stops the start (CheckStartSettings) shows as refused, not as the default
// it holds meanwhile.
std::string Amount(double v, const Error& refused) { return refused ? "refused (not above 0)" : Text(v); }

// The rows; each reads its field from the configuration.
#define VELMORA_KEY(name, section, expr) \
  KnownKey { name, false, false, [](const Config& c) { const auto& s = *c.section; return Text(expr); } }
// Differs from VELMORA_KEY only in setting withoutEnvFile to true. Both macros dereference the
// named section pointer of the Config and bind it to s, so the expression argument reads as
// s.Field.
#define VELMORA_EARLY_KEY(name, section, expr) \
  KnownKey { name, false, true, [](const Config& c) { const auto& s = *c.section; return Text(expr); } }

// Row order matters: ClosestKnownKey gives a tie to the earlier row, and RunHeaderOf emits its
// settings in this order. The hand-written rows replace the raw field with a refusal text or a
// masked value.
std::vector<KnownKey> MakeTable() {
  return {
      KnownKey{"SIMULATION_MODE", false, false,
               [](const Config& c) {
                 const auto& g = *c.GeneralConfig;
                 // A refused setting shows the reason instead of the bool the field still holds.
                 return g.SimulationModeErr ? std::string("refused (not true or false)") : Text(g.SimulationMode);
               }},
      VELMORA_KEY("TRADING_MODE", GeneralConfig, s.TradingMode),
      KnownKey{"BINANCE_API_KEY", true, false, [](const Config& c) { return SetOrNot(c.GeneralConfig->APIKey); }},
      KnownKey{"BINANCE_SECRET_KEY", true, false,
               [](const Config& c) { return SetOrNot(c.GeneralConfig->APISecret); }},
      VELMORA_EARLY_KEY("BINANCE_API_URL", GeneralConfig, s.APIURL),
      VELMORA_EARLY_KEY("BINANCE_STREAM_URL", GeneralConfig, s.StreamURL),
      VELMORA_EARLY_KEY("STREAM_RECONNECT", GeneralConfig, s.StreamReconnect),
      VELMORA_EARLY_KEY("STREAM_PING_TIMEOUT", GeneralConfig, s.StreamPingTimeout),
      VELMORA_EARLY_KEY("STREAM_RENEW_AFTER", GeneralConfig, s.StreamRenewAfter),
      VELMORA_KEY("BINANCE_FEE_RATE", GeneralConfig, s.FeeRate),
      VELMORA_KEY("DEBUG_MODE", GeneralConfig, s.DebugMode),
      VELMORA_KEY("VERBOSE_LOGGING", GeneralConfig, s.VerboseLogging),
      VELMORA_KEY("WD_ENABLED", GeneralConfig, s.WdEnabled),
      VELMORA_KEY("STATUS_ADDR", GeneralConfig, s.StatusAddr),
      VELMORA_KEY("STATUS_ALLOW_REMOTE", GeneralConfig, s.StatusAllowRemote),
      VELMORA_KEY("STATUS_INTERVAL", GeneralConfig, s.StatusInterval),
      VELMORA_KEY("LATENCY_REPORT", GeneralConfig, s.LatencyReport),
      KnownKey{"NOTIFY_URL", false, false, [](const Config& c) { return NotifyAddress(c.GeneralConfig->NotifyURL); }},
      VELMORA_KEY("NOTIFY_FORMAT", GeneralConfig, s.NotifyFormat),
      VELMORA_KEY("NOTIFY_TELEGRAM_CHAT_ID", GeneralConfig, s.NotifyTelegramChatID),
      VELMORA_KEY("NOTIFY_STREAM_DOWN_S", GeneralConfig, s.NotifyStreamDownS),
      KnownKey{"SIMULATION_FILLS", false, false,
               [](const Config& c) {
                 const auto& g = *c.GeneralConfig;
                 return g.SimulationFillsErr ? std::string("refused (not instant or realistic)") : g.SimulationFills;
               }},
      KnownKey{"SIMULATION_LATENCY_MS", false, false,
               [](const Config& c) {
                 const auto& g = *c.GeneralConfig;
                 return g.SimulationLatencyErr ? std::string("refused (not 0 to 60000 ms)")
                                               : Text(g.SimulationLatencyMs);
               }},
      KnownKey{"ORDER_USDC_AMOUNT", false, false,
               [](const Config& c) {
                 // Both money rows pass their refusal Error to Amount, which tests it as a bool.
                 return Amount(c.TriangleConfig->OrderUSDCAmount, c.TriangleConfig->OrderAmountErr);
               }},
      VELMORA_KEY("SIMULATION_USDC_AMOUNT", TriangleConfig, s.SimulationUSDCAmount),
      VELMORA_KEY("START_ASSET", TriangleConfig, s.StartAsset),
      VELMORA_KEY("BASE_ASSETS", TriangleConfig, s.BaseAssets),
      VELMORA_KEY("GRID_MIN_PRICE_CHANGE", GridConfig, s.GridMinPriceChange),
      VELMORA_KEY("GRID_PROFIT_TARGET", GridConfig, s.GridProfitTarget),
      VELMORA_KEY("GRID_STOP_LOSS", GridConfig, s.GridStopLoss),
      VELMORA_KEY("GRID_MAX_HOLD_TIME", GridConfig, s.GridMaxHoldTime),
      VELMORA_KEY("GRID_MAX_POSITIONS", GridConfig, s.GridMaxPositions),
      VELMORA_KEY("GRID_CHECK_INTERVAL", GridConfig, s.GridCheckInterval),
      KnownKey{"TRADING_USD_AMOUNT", false, false,
               [](const Config& c) { return Amount(c.NormalConfig->USDCAmount, c.NormalConfig->USDCAmountErr); }},
      VELMORA_KEY("TRADING_MAX_POSITIONS", NormalConfig, s.MaxPositions),
      VELMORA_KEY("TRADING_STOP_LOSS", NormalConfig, s.StopLoss),
      VELMORA_KEY("TRADING_MIN_PROFIT", NormalConfig, s.MinProfit),
      VELMORA_KEY("TRADING_MAX_HOLD_TIME", NormalConfig, s.MaxHoldTime),
      VELMORA_KEY("TRADING_PROFIT_TARGET", NormalConfig, s.TargetProfit),
      VELMORA_KEY("TRADING_CHECK_INTERVAL", NormalConfig, s.CheckInterval),
      VELMORA_KEY("TRADING_BASE_ASSET", NormalConfig, s.BaseAsset),
      VELMORA_KEY("TRADING_QUOTE_ASSETS", NormalConfig, s.QuoteAssets),
  };
}
#undef VELMORA_KEY
#undef VELMORA_EARLY_KEY

// Environment variables read by the exchange client, TLS and the console: set in .env they take
// effect like any other variable, so they are not unknown.
constexpr std::array<std::string_view, 8> kHonoured = {"HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy",
                                                       "SSL_CERT_FILE", "SSL_CERT_DIR", "NO_COLOR", "TZ"};

// Levenshtein distance (insert, remove, replace one letter), one row at a time.
size_t Edits(std::string_view a, std::string_view b) {
  // Keeps one row of the distance table: after pass i, row[j] is the distance between the first i
  // letters of a and the first j letters of b. Example: Edits("STATUS_ADR", "STATUS_ADDR") is 1,
  // one insertion.
  std::vector<size_t> row(b.size() + 1);
  // Row 0: turning "" into the first j letters of b takes j insertions.
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // diagonal holds the previous row's value at column j-1 before this pass overwrites it.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t above = row[j];
      // row[j] + 1 is a removal (value from above), row[j-1] + 1 is an insertion (already this
      // row), and diagonal adds 1 only for a replaced letter.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // The old row[j] becomes the diagonal of the next column.
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

const std::vector<KnownKey>& KnownKeys() {
  // A function-local static is built once, on the first call, and C++ makes that initialisation
  // thread-safe. The returned reference and every KnownKey pointer into it stay valid for the rest
  // of the program.
  static const std::vector<KnownKey> table = MakeTable();
  return table;
}

const KnownKey* FindKnownKey(std::string_view name) {
  for (const KnownKey& k : KnownKeys()) {
    // Exact, case-sensitive comparison with a linear scan.
    if (k.name == name) return &k;
  }
  return nullptr;
}

bool IsReadKey(std::string_view name) {
  // kHonoured is matched exactly too, which is why it lists both the upper- and lower-case proxy
  // names.
  return FindKnownKey(name) != nullptr || std::find(kHonoured.begin(), kHonoured.end(), name) != kHonoured.end();
}

std::string ClosestKnownKey(std::string_view name) {
  // Every later step compares only upper with the table; an empty result returns "" before any
  // step.
  const std::string upper = Upper(name);
  if (upper.empty()) return {};
  if (const KnownKey* k = FindKnownKey(upper)) return std::string(k->name);
  // The one key that holds the whole name (4 letters at least: "MODE" is in three).
  const KnownKey* holder = nullptr;
  int holders = 0;
  for (const KnownKey& k : KnownKeys()) {
    // Names shorter than 4 letters skip this step. Any count other than one falls through to
    // edits: "API_KEY" is only in BINANCE_API_KEY, while "MODE" is in SIMULATION_MODE,
    // TRADING_MODE and DEBUG_MODE.
    if (upper.size() >= 4 && k.name.find(upper) != std::string_view::npos) {
      holder = &k;
      ++holders;
    }
  }
  if (holders == 1) return std::string(holder->name);
  // Integer division: a 10-letter name gets a limit of 3, and any name under 9 letters gets 2.
  const size_t limit = std::max<size_t>(2, upper.size() / 3);
  const KnownKey* best = nullptr;
  // Starting one above the limit lets only keys within the limit become best; the strict < keeps
  // the earliest of equal distances.
  size_t bestEdits = limit + 1;
  for (const KnownKey& k : KnownKeys()) {
    size_t edits = Edits(upper, k.name);
    if (edits < bestEdits) {
      best = &k;
      bestEdits = edits;
    }
  }
  // No key within the limit gives "".
  return best ? std::string(best->name) : std::string();
}

logger::RunHeader RunHeaderOf(const Config& config, std::string version) {
  logger::RunHeader h;
  h.version = std::move(version);
  // These header fields are the configuration's raw values, not the table's text.
  h.mode = config.GeneralConfig->TradingMode;
  h.simulation = config.GeneralConfig->SimulationMode;
  h.feeRate = config.GeneralConfig->FeeRate;
  h.orderAmount = config.TriangleConfig->OrderUSDCAmount;
  for (const KnownKey& k : KnownKeys()) {
    // The strategy's keys, and in a simulation how its fills were modelled (what the journal's
    // realised profits mean).
    const bool strategyKey = k.name.starts_with("GRID_") || k.name.starts_with("TRADING_");
    const bool fillKey = config.GeneralConfig->SimulationMode &&
                         (k.name == "SIMULATION_FILLS" || k.name == "SIMULATION_LATENCY_MS");
    // Keeps the GRID_* and TRADING_* rows, and in a simulation also the two fill rows; secrets and
    // TRADING_MODE (already in h.mode) are skipped. Values come from each row's own function, so
    // TRADING_USD_AMOUNT shows "refused (not above 0)" when its amount was refused.
    if (!(strategyKey || fillKey) || k.secret || k.name == "TRADING_MODE") continue;
    h.settings.emplace_back(std::string(k.name), k.value(config));
  }
  return h;
}

}  // namespace utils
