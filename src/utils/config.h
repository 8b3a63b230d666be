#pragma once
// The run's configuration, read once from .env and the environment.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace utils {

inline constexpr const char* kDefaultAPIURL = "https://api.binance.com";
inline constexpr const char* kDefaultStreamURL = "wss://stream.binance.com:9443";
inline constexpr int64_t kDefaultStreamPingTimeout = 30;     // seconds
inline constexpr int64_t kDefaultStreamRenewAfter = 82800;   // seconds: 23 hours
inline constexpr int64_t kDefaultNotifyStreamDown = 60;      // seconds
inline constexpr int64_t kDefaultSimulationLatencyMs = 50;
inline constexpr int64_t kMaxSimulationLatencyMs = 60'000;   // a minute: far beyond any real answer
inline constexpr const char* kInstantFills = "instant";
inline constexpr const char* kRealisticFills = "realistic";

struct GeneralConfig {
  bool SimulationMode = true;
  // SIMULATION_MODE as .env or the environment gave it: missing (the bot then trades live and
  // says so at start), or a value that is neither true nor false in any letter case (refused at
  // start by CheckStartSettings; SimulationMode stays true meanwhile, so nothing trades live).
  bool SimulationModeMissing = false;
  utils::Error SimulationModeErr;
  std::string APIKey;
  std::string APISecret;
  double FeeRate = 0.001;
  bool DebugMode = false;
  bool VerboseLogging = false;
  bool WdEnabled = false;
  // LATENCY_REPORT: measure each stream event from its arrival to the end of its triangle
  // evaluation and log a summary at shutdown. Off: nothing is measured.
  bool LatencyReport = false;
  std::string TradingMode = "grid";
  // Exchange addresses: BINANCE_API_URL and BINANCE_STREAM_URL.
  std::string APIURL = kDefaultAPIURL;
  std::string StreamURL = kDefaultStreamURL;
  // Streams: STREAM_RECONNECT (reopen a stream that ends), STREAM_PING_TIMEOUT (seconds a
  // keep-alive ping may go unanswered), STREAM_RENEW_AFTER (seconds before a connection
  // is replaced by a new one, under the exchange's 24-hour limit).
  bool StreamReconnect = true;
  int64_t StreamPingTimeout = kDefaultStreamPingTimeout;
  int64_t StreamRenewAfter = kDefaultStreamRenewAfter;
  // The status page and status line: STATUS_ADDR (host:port; empty: nothing listens),
  // STATUS_ALLOW_REMOTE (a non-loopback STATUS_ADDR is refused unless true), STATUS_INTERVAL
  // (seconds between status lines; 0: none).
  std::string StatusAddr;
  bool StatusAllowRemote = false;
  int64_t StatusInterval = 0;
  // Notifications: NOTIFY_URL (empty: none; it may hold a token, so it is never logged or
  // shown whole, only its scheme and host), NOTIFY_FORMAT (json, slack, discord or telegram),
  // NOTIFY_TELEGRAM_CHAT_ID (the chat a telegram notification goes to), NOTIFY_STREAM_DOWN_S
  // (seconds a stream may stay down before it is notified). Checked by CheckStartSettings.
  std::string NotifyURL;
  std::string NotifyFormat = "json";
  std::string NotifyTelegramChatID;
  int64_t NotifyStreamDownS = kDefaultNotifyStreamDown;
  // How a simulated triangle fills: SIMULATION_FILLS "instant" (every leg whole at the best
  // price of the decision instant) or "realistic" (each leg SIMULATION_LATENCY_MS after the one
  // before, at the book of that moment, up to the quantity at its best level; see
  // arbitrage/fill_model.h). A value of either key that makes no sense is kept in its error and
  // stops the start (CheckStartSettings); the default holds meanwhile.
  std::string SimulationFills = kInstantFills;
  int64_t SimulationLatencyMs = kDefaultSimulationLatencyMs;
  utils::Error SimulationFillsErr;
  utils::Error SimulationLatencyErr;
  bool RealisticFills() const { return SimulationFills == kRealisticFills; }
};

struct GridConfig {
  double GridMinPriceChange = 0.005;
  double GridProfitTarget = 0.02;
  double GridStopLoss = 0.01;
  int64_t GridMaxHoldTime = 30;    // minutes
  int64_t GridMaxPositions = 5;
  int64_t GridCheckInterval = 10;  // seconds
};

struct TriangleConfig {
  double OrderUSDCAmount = 15;
  // ORDER_USDC_AMOUNT was zero, negative, NaN or infinite: never replaced by a default, the
  // bot refuses to start in a mode that uses it (CheckStartSettings).
  utils::Error OrderAmountErr;
  double SimulationUSDCAmount = 5000;
  std::string StartAsset = "USDC";
  std::vector<std::string> BaseAssets = {"USDC", "BTC", "BNB", "ETH"};
};

struct TradingConfig {
  double USDCAmount = 15;
  utils::Error USDCAmountErr;  // TRADING_USD_AMOUNT, as OrderAmountErr
  int64_t MaxPositions = 5;
  double StopLoss = 0.01;
  double MinProfit = 0.01;
  int64_t MaxHoldTime = 30;  // minutes
  double TargetProfit = 0.01;
  int64_t CheckInterval = 5;  // seconds between cycles
  std::string BaseAsset = "USDC";
  std::vector<std::string> QuoteAssets = {"BTC", "BNB", "ETH"};
};

// Where the value of a setting came from.
enum class Origin {
  kDefault,      // neither .env nor the environment gave it (or .env did not load and the key is
                 // one read only with it): the default is used
  kFile,         // .env
  kEnvironment,  // the environment, which wins over .env
};
// "default", "file", "environment".
const char* OriginName(Origin origin);

// How LoadConfig read the settings (for `velmora check` and the unknown-keys warning).
struct Sources {
  utils::Error EnvFileErr;               // why .env did not load; none when it did
  std::map<std::string, Origin> Origins;  // every known key (KnownKeys(), utils/keys.h)
  std::vector<std::string> UnknownKeys;  // keys of .env that nothing reads, in file order, once each
};

// The four sections are held by reference; the record is created once and only read afterwards.
struct Config {
  std::shared_ptr<utils::GeneralConfig> GeneralConfig = std::make_shared<utils::GeneralConfig>();
  std::shared_ptr<utils::GridConfig> GridConfig = std::make_shared<utils::GridConfig>();
  std::shared_ptr<utils::TriangleConfig> TriangleConfig = std::make_shared<utils::TriangleConfig>();
  std::shared_ptr<utils::TradingConfig> NormalConfig = std::make_shared<utils::TradingConfig>();
  std::shared_ptr<const utils::Sources> Sources = std::make_shared<utils::Sources>();
};

// Loads .env from the working directory into the environment (existing variables win)
// and builds the configuration. Never fails: problems are logged as warnings and
// defaults are used. Default-constructed sections hold the built-in configuration.
// Sources tells where each known key came from and which keys of .env are unknown.
Config LoadConfig();

// The bot's start-up warning, right after LoadConfig: one warning (on the program-wide logger)
// naming every key of .env that no setting reads, each with the closest known key when one is
// close ("did you mean ...?"). Nothing when there is none.
void WarnOnUnknownKeys(const Config& config);

// The settings that stop the bot before it sets anything up: a SIMULATION_MODE that is neither
// true nor false, a money amount the chosen mode uses (ORDER_USDC_AMOUNT in triangle and grid
// mode, TRADING_USD_AMOUNT in normal mode) that is zero, negative, NaN or infinite, and unusable
// notification settings (CheckNotifySettings), a SIMULATION_FILLS other than instant or
// realistic or a SIMULATION_LATENCY_MS that is not a whole number of milliseconds from 0 to
// 60,000. The error names the key and the value (neither is a secret; a NOTIFY_URL only by its
// scheme and host).
utils::Error CheckStartSettings(const Config& config);

// With a NOTIFY_URL: it must parse as an https:// address, or an http:// one whose host is a
// loopback address (a local receiver; anything else would carry the notifications, and any
// token in the address, in clear); NOTIFY_FORMAT must be json, slack, discord or telegram
// (exact), and telegram needs NOTIFY_TELEGRAM_CHAT_ID. Without a NOTIFY_URL nothing is checked.
utils::Error CheckNotifySettings(const GeneralConfig& general);

// The API key and secret go into a request header and the signature: a control character in
// either (a CR LF pasted along with the key) is refused. The error names the key and the
// position, never the value.
utils::Error CheckCredentials(const GeneralConfig& general);

}  // namespace utils
