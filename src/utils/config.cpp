// LoadConfig: .env and the environment into the configuration record.
#include "utils/config.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <set>
#include <string_view>
#include <vector>

#include "base/modes.h"
#include "client/url.h"
#include "dotenv/dotenv.h"
#include "utils/keys.h"
#include "logger/logger.h"
#include "base/escape.h"
#include "base/text.h"
#include "base/parse.h"

namespace utils {
namespace {

std::string Getenv(const char* key) {
  const char* v = std::getenv(key);
  return v ? v : "";
}

bool GetBool(const char* key) { return Getenv(key) == "true"; }

// SIMULATION_MODE decides whether real orders go out, so only an unmistakable value counts:
// true or false in any letter case. Anything else is refused at start (and simulates meanwhile).
void ReadSimulationMode(GeneralConfig& general) {
  const std::string text = Getenv("SIMULATION_MODE");
  general.SimulationModeMissing = text.empty();
  const std::string lower = Lower(text);
  general.SimulationMode = lower != "false" && !text.empty();
  if (!text.empty() && lower != "true" && lower != "false")
    general.SimulationModeErr = Error("SIMULATION_MODE is " + Quoted(text) +
                                      ": it must be true or false; the bot does not start");
}

// Splits at every ',' with no trimming; empty text gives one empty item.
std::vector<std::string> GetList(const char* key) {
  std::string text = Getenv(key);
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    items.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return items;
}

// The values a numeric key accepts. A value that parses but lies outside them is treated
// like one that does not parse: the key's warning and its default.
struct FloatRange {
  double min;
  bool minIncluded;       // false: the value must be greater than min
  double below = 0;       // 0: no upper limit; otherwise the value must be less than it
};
constexpr FloatRange kPositive{0, false};
constexpr FloatRange kNonNegative{0, true};
constexpr FloatRange kFraction{0, true, 1};  // 0 up to (not including) 1

struct IntRange {
  int64_t min, max;
};
// Minutes in ten years, seconds in a day: far beyond any sensible setting, and small
// enough that no time arithmetic on them overflows.
constexpr int64_t kMaxMinutes = 10 * 365 * 24 * 60;
constexpr IntRange kHoldMinutes{1, kMaxMinutes};
constexpr IntRange kIntervalSeconds{1, 24 * 60 * 60};
constexpr IntRange kPositionCount{0, 1000};
constexpr IntRange kNotifyDownSeconds{0, 24 * 60 * 60};

std::string ParsingPrefix(const std::string& text) { return "parsing \"" + text + "\": "; }

Error CheckFloat(const std::string& text, double v, FloatRange r) {
  if (!std::isfinite(v)) return Error(ParsingPrefix(text) + "value must be a finite number");
  bool low = r.minIncluded ? v < r.min : v <= r.min;
  if (r.below != 0 && (low || v >= r.below))
    return Error(ParsingPrefix(text) + "value must be at least " + std::to_string(static_cast<int>(r.min)) +
                 " and less than " + std::to_string(static_cast<int>(r.below)));
  if (low)
    return Error(ParsingPrefix(text) + (r.minIncluded ? "value must not be negative" : "value must be greater than 0"));
  return {};
}

Error CheckInt(const std::string& text, int64_t v, IntRange r) {
  if (v < r.min || v > r.max)
    return Error(ParsingPrefix(text) + "value must be between " + std::to_string(r.min) + " and " + std::to_string(r.max));
  return {};
}

// Numeric keys fall back to their default, with the key's warning, when they do not parse
// or lie outside their range.
template <class T, class Range>
void GetNumber(Result<T> (*parse)(std::string_view), Error (*check)(const std::string&, T, Range),
               const char* key, T& field, T fallback, Range range, std::string_view warning) {
  std::string text = Getenv(key);
  auto [value, err] = parse(text);
  if (!err) err = check(text, value, range);
  if (err) {
    logger::Log().Warn().Err(err).Msg(warning);
    field = fallback;
    return;
  }
  field = value;
}

void GetFloat(const char* key, double& field, double fallback, FloatRange range, std::string_view warning) {
  GetNumber(ParseFloat64, CheckFloat, key, field, fallback, range, warning);
}

// A money amount: missing or not a number falls back with the key's warning like any numeric
// key; a number that is zero, negative, NaN or infinite is an error the bot stops on, so that
// a user who set 0 to stop trading never trades the default.
void GetAmount(const char* key, double& field, double fallback, Error& refused, std::string_view warning) {
  const std::string text = Getenv(key);
  auto [value, err] = ParseFloat64(text);
  if (!err && !(std::isfinite(value) && value > 0)) {
    refused = Error(std::string(key) + " is " + Quoted(text) +
                    ": a money amount must be a finite number above 0; the bot does not start");
    field = fallback;
    return;
  }
  GetFloat(key, field, fallback, kPositive, warning);
}

void GetInt(const char* key, int64_t& field, int64_t fallback, IntRange range, std::string_view warning) {
  GetNumber(ParseInt64, CheckInt, key, field, fallback, range, warning);
}

// The exchange addresses are settings of the exchange client rather than part of the
// trading configuration, so they come from the environment whether or not .env loaded.
void ReadExchangeAddresses(GeneralConfig& general) {
  general.APIURL = Getenv("BINANCE_API_URL");
  if (general.APIURL.empty()) general.APIURL = kDefaultAPIURL;
  general.StreamURL = Getenv("BINANCE_STREAM_URL");
  if (general.StreamURL.empty()) general.StreamURL = kDefaultStreamURL;
}

// How streams are kept open: settings of the stream client, like the addresses, so they
// apply whether or not .env loaded.
void ReadStreamSettings(GeneralConfig& general) {
  const std::string reconnect = Getenv("STREAM_RECONNECT");
  if (reconnect == "false") {
    general.StreamReconnect = false;
  } else if (!reconnect.empty() && reconnect != "true") {
    logger::Log().Warn().Str("STREAM_RECONNECT", reconnect).Msg(
        "STREAM_RECONNECT is neither true nor false, using default true");
  }
  auto positive = [](const char* key, int64_t& field, int64_t fallback, std::string_view warning) {
    if (Getenv(key).empty()) return;
    auto [value, err] = ParseInt64(Getenv(key));
    if (!err && value <= 0) err = Error("must be above zero");
    if (err) {
      logger::Log().Warn().Err(err).Msg(warning);
      field = fallback;
      return;
    }
    field = value;
  };
  positive("STREAM_PING_TIMEOUT", general.StreamPingTimeout, kDefaultStreamPingTimeout,
           "Error parsing STREAM_PING_TIMEOUT, using default 30 seconds");
  positive("STREAM_RENEW_AFTER", general.StreamRenewAfter, kDefaultStreamRenewAfter,
           "Error parsing STREAM_RENEW_AFTER, using default 82800 seconds (23 hours)");
}

// The error for a credential with a control character, or none.
Error checkCredential(const char* key, const std::string& value) {
  for (size_t i = 0; i < value.size(); ++i) {
    auto c = static_cast<unsigned char>(value[i]);
    if (c >= 0x20 && c != 0x7f) continue;
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x", c);
    return Error(std::string(key) + " holds a control character (byte " + hex + " at position " +
                 std::to_string(i + 1) + "); the value is not shown. Fix it in .env");
  }
  return {};
}

// The status keys are optional: missing means off, without a warning.
void ReadStatusKeys(GeneralConfig& general) {
  general.StatusAddr = Getenv("STATUS_ADDR");
  general.StatusAllowRemote = GetBool("STATUS_ALLOW_REMOTE");
  const std::string interval = Getenv("STATUS_INTERVAL");
  if (interval.empty()) return;
  auto [seconds, err] = ParseInt64(interval);
  if (!err && seconds < 0) err = Error("STATUS_INTERVAL must not be negative");
  if (err) {
    logger::Log().Warn().Err(err).Msg("Error parsing STATUS_INTERVAL from .env file, using default 0 (no status line)");
    return;
  }
  general.StatusInterval = seconds;
}

// The notification keys are optional too: missing means off (or the default), without a warning.
void ReadNotifyKeys(GeneralConfig& general) {
  general.NotifyURL = Getenv("NOTIFY_URL");
  if (const std::string format = Getenv("NOTIFY_FORMAT"); !format.empty()) general.NotifyFormat = format;
  general.NotifyTelegramChatID = Getenv("NOTIFY_TELEGRAM_CHAT_ID");
  const std::string down = Getenv("NOTIFY_STREAM_DOWN_S");
  if (down.empty()) return;
  auto [seconds, err] = ParseInt64(down);
  if (!err) err = CheckInt(down, seconds, kNotifyDownSeconds);
  if (err) {
    logger::Log().Warn().Err(err).Msg("Error parsing NOTIFY_STREAM_DOWN_S from .env file, using default 60 seconds");
    return;
  }
  general.NotifyStreamDownS = seconds;
}

// How simulated triangles fill. Missing means the default without a warning; a value that makes
// no sense stops the start, since a backtest on a setting other than the one asked for would
// report figures nobody asked for.
void ReadFillKeys(GeneralConfig& general) {
  const std::string fills = Getenv("SIMULATION_FILLS");
  if (fills == kInstantFills || fills == kRealisticFills) {
    general.SimulationFills = fills;
  } else if (!fills.empty()) {
    general.SimulationFillsErr = Error("SIMULATION_FILLS is " + Quoted(fills) +
                                       ": it must be instant or realistic; the bot does not start");
  }
  const std::string latency = Getenv("SIMULATION_LATENCY_MS");
  if (latency.empty()) return;
  auto [ms, err] = ParseInt64(latency);
  if (err || ms < 0 || ms > kMaxSimulationLatencyMs) {
    general.SimulationLatencyErr = Error("SIMULATION_LATENCY_MS is " + Quoted(latency) +
                                         ": it must be a whole number of milliseconds from 0 to 60000; the "
                                         "bot does not start");
    return;
  }
  general.SimulationLatencyMs = ms;
}

// Where each known key came from, and the keys of .env that nothing reads.
void RecordSources(Sources& sources, const std::set<std::string, std::less<>>& preset,
                   const dotenv::Entries& entries) {
  const bool loaded = !sources.EnvFileErr;
  for (const KnownKey& k : KnownKeys()) {
    const bool read = loaded || k.withoutEnvFile;
    Origin origin = Origin::kDefault;
    if (read && preset.count(k.name)) {
      origin = Origin::kEnvironment;
    } else if (read) {
      for (const auto& entry : entries) {
        if (entry.first == k.name) origin = Origin::kFile;
      }
    }
    sources.Origins[std::string(k.name)] = origin;
  }
  for (const auto& entry : entries) {
    const std::string& key = entry.first;
    if (IsReadKey(key)) continue;
    if (std::find(sources.UnknownKeys.begin(), sources.UnknownKeys.end(), key) == sources.UnknownKeys.end())
      sources.UnknownKeys.push_back(key);
  }
}

}  // namespace

void WarnOnUnknownKeys(const Config& config) {
  const auto& unknown = config.Sources->UnknownKeys;
  if (unknown.empty()) return;
  std::string list;
  for (const std::string& key : unknown) {
    if (!list.empty()) list += ", ";
    list += key;
    if (std::string closest = ClosestKnownKey(key); !closest.empty()) list += " (did you mean " + closest + "?)";
  }
  logger::Log().Warn().Strs("keys", unknown).Msg("Unknown keys in .env, not read: " + list);
}

Error CheckStartSettings(const Config& config) {
  if (config.GeneralConfig->SimulationModeErr) return config.GeneralConfig->SimulationModeErr;
  const std::string& mode = config.GeneralConfig->TradingMode;
  if ((mode == kTriangleMode || mode == kGridMode) && config.TriangleConfig->OrderAmountErr)
    return config.TriangleConfig->OrderAmountErr;
  if (mode == kNormalMode && config.NormalConfig->USDCAmountErr) return config.NormalConfig->USDCAmountErr;
  if (config.GeneralConfig->SimulationFillsErr) return config.GeneralConfig->SimulationFillsErr;
  if (config.GeneralConfig->SimulationLatencyErr) return config.GeneralConfig->SimulationLatencyErr;
  return CheckNotifySettings(*config.GeneralConfig);
}

Error CheckNotifySettings(const GeneralConfig& general) {
  if (general.NotifyURL.empty()) return {};
  const std::string shown = client::SchemeAndHost(general.NotifyURL);
  auto [url, err] = client::ParseURL(general.NotifyURL);
  const std::string scheme = Lower(std::string_view(general.NotifyURL).substr(0, general.NotifyURL.find("://")));
  if (err || (scheme != "https" && scheme != "http"))
    return Error("NOTIFY_URL is not an https:// address (" + shown + "); the bot does not start");
  if (!url.TLS && !client::IsLoopbackHost(url.Host))
    return Error("NOTIFY_URL " + shown + " is http:// to a host that is not a loopback address: notifications "
                 "(and any token in the address) would travel in clear. Use https://; the bot does not start");
  const std::string& f = general.NotifyFormat;
  if (f != "json" && f != "slack" && f != "discord" && f != "telegram")
    return Error("NOTIFY_FORMAT is " + Quoted(f) + ": it must be json, slack, discord or telegram; the bot does not start");
  if (f == "telegram" && general.NotifyTelegramChatID.empty())
    return Error("NOTIFY_FORMAT is telegram but NOTIFY_TELEGRAM_CHAT_ID is not set; the bot does not start");
  return {};
}

Error CheckCredentials(const GeneralConfig& general) {
  if (auto err = checkCredential("BINANCE_API_KEY", general.APIKey)) return err;
  return checkCredential("BINANCE_SECRET_KEY", general.APISecret);
}

const char* OriginName(Origin origin) {
  switch (origin) {
    case Origin::kFile:
      return "file";
    case Origin::kEnvironment:
      return "environment";
    case Origin::kDefault:
      break;
  }
  return "default";
}

Config LoadConfig() {
  Config cfg;  // default-constructed sections hold the built-in configuration
  auto sources = std::make_shared<Sources>();
  cfg.Sources = sources;
  std::set<std::string, std::less<>> preset;  // known keys the environment set before .env
  for (const KnownKey& k : KnownKeys()) {
    if (std::getenv(std::string(k.name).c_str()) != nullptr) preset.emplace(k.name);
  }
  dotenv::Entries entries;
  if (auto err = dotenv::Load(".env", &entries)) {
    logger::Log().Warn().Err(err).Msg("Error loading .env file, using defaults");
    sources->EnvFileErr = err;
    RecordSources(*sources, preset, entries);
    ReadExchangeAddresses(*cfg.GeneralConfig);
    ReadStreamSettings(*cfg.GeneralConfig);
    return cfg;
  }
  RecordSources(*sources, preset, entries);

  GeneralConfig& general = *cfg.GeneralConfig;
  GridConfig& grid = *cfg.GridConfig;
  TriangleConfig& triangle = *cfg.TriangleConfig;
  TradingConfig& normal = *cfg.NormalConfig;

  // Numeric keys first, in this order. The fee message keeps its doubled percent sign.
  GetFloat("BINANCE_FEE_RATE", general.FeeRate, 0.001, kFraction,
           "Error parsing BINANCE_FEE_RATE from .env file, using default 0.001 (0.1%% fee)");
  GetAmount("ORDER_USDC_AMOUNT", triangle.OrderUSDCAmount, 15, triangle.OrderAmountErr,
            "Error parsing ORDER_USDC_AMOUNT from .env file, using default 15 USDC");
  GetFloat("SIMULATION_USDC_AMOUNT", triangle.SimulationUSDCAmount, 5000, kPositive,
           "Error parsing SIMULATION_USDC_AMOUNT from .env file, using default 5000 USDC");
  GetAmount("TRADING_USD_AMOUNT", normal.USDCAmount, 15, normal.USDCAmountErr,
            "Error parsing TRADING_USD_AMOUNT from .env file, using default 15 USDC");
  GetInt("TRADING_MAX_POSITIONS", normal.MaxPositions, 5, kPositionCount,
         "Error parsing TRADING_MAX_POSITIONS from .env file, using default 5");
  GetFloat("TRADING_STOP_LOSS", normal.StopLoss, 0.01, kNonNegative,
           "Error parsing TRADING_STOP_LOSS from .env file, using default 0.01 (1%)");
  GetFloat("TRADING_MIN_PROFIT", normal.MinProfit, 0.01, kNonNegative,
           "Error parsing TRADING_MIN_PROFIT from .env file, using default 0.01 (1%)");
  GetInt("TRADING_MAX_HOLD_TIME", normal.MaxHoldTime, 30, kHoldMinutes,
         "Error parsing TRADING_MAX_HOLD_TIME from .env file, using default 30 minutes");
  GetFloat("TRADING_PROFIT_TARGET", normal.TargetProfit, 0.01, kNonNegative,
           "Error parsing TRADING_PROFIT_TARGET from .env file, using default 0.01 (1%)");
  // A later key: a .env without it keeps the default quietly.
  if (!Getenv("TRADING_CHECK_INTERVAL").empty())
    GetInt("TRADING_CHECK_INTERVAL", normal.CheckInterval, 5, kIntervalSeconds,
           "Error parsing TRADING_CHECK_INTERVAL from .env file, using default 5 seconds");
  GetFloat("GRID_MIN_PRICE_CHANGE", grid.GridMinPriceChange, 0.005, kNonNegative,
           "Error parsing GRID_MIN_PRICE_CHANGE from .env file, using default 0.005 (0.5%)");
  GetFloat("GRID_PROFIT_TARGET", grid.GridProfitTarget, 0.02, kNonNegative,
           "Error parsing GRID_PROFIT_TARGET from .env file, using default 0.02 (2%)");
  GetFloat("GRID_STOP_LOSS", grid.GridStopLoss, 0.01, kNonNegative,
           "Error parsing GRID_STOP_LOSS from .env file, using default 0.01 (1%)");
  GetInt("GRID_MAX_HOLD_TIME", grid.GridMaxHoldTime, 30, kHoldMinutes,
         "Error parsing GRID_MAX_HOLD_TIME from .env file, using default 30 minutes");
  GetInt("GRID_MAX_POSITIONS", grid.GridMaxPositions, 5, kPositionCount,
         "Error parsing GRID_MAX_POSITIONS from .env file, using default 5");
  GetInt("GRID_CHECK_INTERVAL", grid.GridCheckInterval, 10, kIntervalSeconds,
         "Error parsing GRID_CHECK_INTERVAL from .env file, using default 10 seconds");

  ReadSimulationMode(general);
  general.APIKey = Getenv("BINANCE_API_KEY");
  general.APISecret = Getenv("BINANCE_SECRET_KEY");
  general.DebugMode = GetBool("DEBUG_MODE");
  general.VerboseLogging = GetBool("VERBOSE_LOGGING");
  general.WdEnabled = GetBool("WD_ENABLED");
  general.LatencyReport = GetBool("LATENCY_REPORT");
  general.TradingMode = Getenv("TRADING_MODE");
  triangle.StartAsset = Getenv("START_ASSET");
  triangle.BaseAssets = GetList("BASE_ASSETS");
  normal.BaseAsset = Getenv("TRADING_BASE_ASSET");
  normal.QuoteAssets = GetList("TRADING_QUOTE_ASSETS");

  ReadStatusKeys(general);
  ReadNotifyKeys(general);
  ReadFillKeys(general);
  ReadExchangeAddresses(general);
  ReadStreamSettings(general);
  return cfg;
}

}  // namespace utils
