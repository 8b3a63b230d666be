#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "client/url.h"
#include "utils/config.h"
#include "utils/keys.h"

namespace {

namespace fs = std::filesystem;
using utils::Config;

const char* const kKeys[] = {
    "BINANCE_FEE_RATE",  "ORDER_USDC_AMOUNT",     "SIMULATION_USDC_AMOUNT", "TRADING_USD_AMOUNT",
    "TRADING_MAX_POSITIONS", "TRADING_STOP_LOSS", "TRADING_MIN_PROFIT",   "TRADING_MAX_HOLD_TIME",
    "TRADING_PROFIT_TARGET", "GRID_MIN_PRICE_CHANGE", "GRID_PROFIT_TARGET", "GRID_STOP_LOSS",
    "GRID_MAX_HOLD_TIME", "GRID_MAX_POSITIONS",  "GRID_CHECK_INTERVAL",    "SIMULATION_MODE",
    "BINANCE_API_KEY",   "BINANCE_SECRET_KEY",    "DEBUG_MODE",             "VERBOSE_LOGGING",
    "WD_ENABLED",        "TRADING_MODE",          "START_ASSET",            "BASE_ASSETS",
    "TRADING_BASE_ASSET", "TRADING_QUOTE_ASSETS", "BINANCE_API_URL",        "BINANCE_STREAM_URL",
    "STREAM_RECONNECT",  "STREAM_PING_TIMEOUT",   "STREAM_RENEW_AFTER",
    "STATUS_ADDR",       "STATUS_ALLOW_REMOTE",   "STATUS_INTERVAL",
    "NOTIFY_URL",        "NOTIFY_FORMAT",         "NOTIFY_TELEGRAM_CHAT_ID", "NOTIFY_STREAM_DOWN_S",
    "SIMULATION_FILLS",  "SIMULATION_LATENCY_MS", "TRADING_CHECK_INTERVAL",
};

// Valid values for every numeric key, all different from the defaults.
const char* const kValidNumbers =
    "BINANCE_FEE_RATE=0.00075\n"
    "ORDER_USDC_AMOUNT=20.5\n"
    "SIMULATION_USDC_AMOUNT=1e3\n"
    "TRADING_USD_AMOUNT=+25\n"
    "TRADING_MAX_POSITIONS=7\n"
    "TRADING_STOP_LOSS=0.02\n"
    "TRADING_MIN_PROFIT=0.03\n"
    "TRADING_MAX_HOLD_TIME=45\n"
    "TRADING_PROFIT_TARGET=.04\n"
    "TRADING_CHECK_INTERVAL=2\n"
    "GRID_MIN_PRICE_CHANGE=0.006\n"
    "GRID_PROFIT_TARGET=0.03\n"
    "GRID_STOP_LOSS=0.015\n"
    "GRID_MAX_HOLD_TIME=60\n"
    "GRID_MAX_POSITIONS=+8\n"
    "GRID_CHECK_INTERVAL=20\n";

// One warning line written on standard error, read back from its JSON.
struct Warning {
  std::string line;
  std::string Field(const std::string& key) const {
    std::string marker = "\"" + key + "\":\"";
    size_t at = line.find(marker);
    if (at == std::string::npos) return "<absent>";
    std::string out;
    for (size_t i = at + marker.size(); i < line.size() && line[i] != '"'; ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      out += line[i];
    }
    return out;
  }
};

class LoadConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* k : kKeys) ::unsetenv(k);
    oldDir_ = fs::current_path();
    dir_ = fs::temp_directory_path() / ("config_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(oldDir_);
    fs::remove_all(dir_);
    for (const char* k : kKeys) ::unsetenv(k);
  }
  void WriteEnv(const std::string& text) { std::ofstream(dir_ / ".env", std::ios::binary) << text; }

  // Runs LoadConfig and returns the lines it wrote on standard error.
  Config Load(std::vector<Warning>& warnings) {
    ::testing::internal::CaptureStderr();
    Config cfg = utils::LoadConfig();
    std::istringstream err(::testing::internal::GetCapturedStderr());
    warnings.clear();
    for (std::string line; std::getline(err, line);) warnings.push_back({line});
    return cfg;
  }

  fs::path oldDir_, dir_;
};

void ExpectBuiltIn(const Config& cfg) {
  const auto& g = *cfg.GeneralConfig;
  EXPECT_TRUE(g.SimulationMode);
  EXPECT_EQ(g.APIKey, "");
  EXPECT_EQ(g.APISecret, "");
  EXPECT_EQ(g.FeeRate, 0.001);
  EXPECT_FALSE(g.DebugMode);
  EXPECT_FALSE(g.VerboseLogging);
  EXPECT_FALSE(g.WdEnabled);
  EXPECT_EQ(g.TradingMode, "grid");
  const auto& grid = *cfg.GridConfig;
  EXPECT_EQ(grid.GridMinPriceChange, 0.005);
  EXPECT_EQ(grid.GridProfitTarget, 0.02);
  EXPECT_EQ(grid.GridStopLoss, 0.01);
  EXPECT_EQ(grid.GridMaxHoldTime, 30);
  EXPECT_EQ(grid.GridMaxPositions, 5);
  EXPECT_EQ(grid.GridCheckInterval, 10);
  const auto& t = *cfg.TriangleConfig;
  EXPECT_EQ(t.OrderUSDCAmount, 15);
  EXPECT_EQ(t.SimulationUSDCAmount, 5000);
  EXPECT_EQ(t.StartAsset, "USDC");
  EXPECT_EQ(t.BaseAssets, (std::vector<std::string>{"USDC", "BTC", "BNB", "ETH"}));
  const auto& n = *cfg.NormalConfig;
  EXPECT_EQ(n.USDCAmount, 15);
  EXPECT_EQ(n.MaxPositions, 5);
  EXPECT_EQ(n.StopLoss, 0.01);
  EXPECT_EQ(n.MinProfit, 0.01);
  EXPECT_EQ(n.MaxHoldTime, 30);
  EXPECT_EQ(n.TargetProfit, 0.01);
  EXPECT_EQ(n.CheckInterval, 5);
  EXPECT_EQ(n.BaseAsset, "USDC");
  EXPECT_EQ(n.QuoteAssets, (std::vector<std::string>{"BTC", "BNB", "ETH"}));
}

void ExpectLoadWarning(const std::vector<Warning>& warnings, const std::string& error) {
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].Field("level"), "warn");
  EXPECT_EQ(warnings[0].Field("message"), "Error loading .env file, using defaults");
  EXPECT_EQ(warnings[0].Field("error"), error);
  EXPECT_EQ(warnings[0].Field("caller"), "<absent>");
}

TEST_F(LoadConfigTest, NoEnvFileGivesBuiltInConfigIgnoringEnvironment) {
  ::setenv("TRADING_MODE", "triangle", 1);
  ::setenv("SIMULATION_MODE", "false", 1);
  ::setenv("BINANCE_FEE_RATE", "0.5", 1);
  ::setenv("BINANCE_API_KEY", "key", 1);
  std::vector<Warning> warnings;
  Config cfg = Load(warnings);
  ExpectBuiltIn(cfg);
  ExpectLoadWarning(warnings, "open .env: No such file or directory");
  EXPECT_EQ(cfg.GeneralConfig->APIURL, "https://api.binance.com");
  EXPECT_EQ(cfg.GeneralConfig->StreamURL, "wss://stream.binance.com:9443");
}

TEST_F(LoadConfigTest, MalformedEnvFileGivesBuiltInConfigWithoutEchoingIt) {
  WriteEnv(std::string(kValidNumbers) + "TRADING_MODE=triangle\nBINANCE_SECRET_KEY=\"s3cret\n");
  std::vector<Warning> warnings;
  Config cfg = Load(warnings);
  ExpectBuiltIn(cfg);
  ExpectLoadWarning(warnings, ".env: line 18: unterminated double-quoted value");
  EXPECT_EQ(std::getenv("TRADING_MODE"), nullptr);
}

TEST_F(LoadConfigTest, ExchangeAddressesComeFromEnvironmentInBothOutcomes) {
  ::setenv("BINANCE_API_URL", "http://127.0.0.1:1234", 1);
  ::setenv("BINANCE_STREAM_URL", "ws://127.0.0.1:1235", 1);
  std::vector<Warning> warnings;
  Config withoutFile = Load(warnings);
  EXPECT_EQ(withoutFile.GeneralConfig->APIURL, "http://127.0.0.1:1234");
  EXPECT_EQ(withoutFile.GeneralConfig->StreamURL, "ws://127.0.0.1:1235");

  ::unsetenv("BINANCE_API_URL");
  ::unsetenv("BINANCE_STREAM_URL");
  WriteEnv(std::string(kValidNumbers) + "BINANCE_API_URL=http://127.0.0.1:99\n");
  Config withFile = Load(warnings);
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(withFile.GeneralConfig->APIURL, "http://127.0.0.1:99");
  EXPECT_EQ(withFile.GeneralConfig->StreamURL, "wss://stream.binance.com:9443");
}

TEST_F(LoadConfigTest, StreamKeysWithDefaultsAndFallbacks) {
  struct Case {
    const char* env;  // .env lines
    bool reconnect;
    int64_t ping, renew;
    std::vector<std::string> warnings;  // messages, in order
  } cases[] = {
      {"", true, 30, 82800, {}},
      {"STREAM_RECONNECT=false\nSTREAM_PING_TIMEOUT=5\nSTREAM_RENEW_AFTER=600\n", false, 5, 600, {}},
      {"STREAM_RECONNECT=true\n", true, 30, 82800, {}},
      {"STREAM_RECONNECT=False\nSTREAM_PING_TIMEOUT=0\nSTREAM_RENEW_AFTER=1h\n",
       true,
       30,
       82800,
       {"STREAM_RECONNECT is neither true nor false, using default true",
        "Error parsing STREAM_PING_TIMEOUT, using default 30 seconds",
        "Error parsing STREAM_RENEW_AFTER, using default 82800 seconds (23 hours)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env);
    for (const char* k : kKeys) ::unsetenv(k);
    WriteEnv(std::string(kValidNumbers) + c.env);
    std::vector<Warning> warnings;
    Config cfg = Load(warnings);
    EXPECT_EQ(cfg.GeneralConfig->StreamReconnect, c.reconnect);
    EXPECT_EQ(cfg.GeneralConfig->StreamPingTimeout, c.ping);
    EXPECT_EQ(cfg.GeneralConfig->StreamRenewAfter, c.renew);
    ASSERT_EQ(warnings.size(), c.warnings.size());
    for (size_t i = 0; i < warnings.size(); ++i) EXPECT_EQ(warnings[i].Field("message"), c.warnings[i]);
  }
  // Like the addresses, they apply without .env too.
  std::filesystem::remove(dir_ / ".env");
  for (const char* k : kKeys) ::unsetenv(k);
  ::setenv("STREAM_RECONNECT", "false", 1);
  ::setenv("STREAM_PING_TIMEOUT", "2", 1);
  std::vector<Warning> warnings;
  Config cfg = Load(warnings);
  EXPECT_FALSE(cfg.GeneralConfig->StreamReconnect);
  EXPECT_EQ(cfg.GeneralConfig->StreamPingTimeout, 2);
}

TEST_F(LoadConfigTest, ReadsEveryKey) {
  WriteEnv(std::string(kValidNumbers) +
           "SIMULATION_MODE=true\nBINANCE_API_KEY=k\nBINANCE_SECRET_KEY='s'\nDEBUG_MODE=true\n"
           "VERBOSE_LOGGING=true\nWD_ENABLED=true\nTRADING_MODE=triangle\nSTART_ASSET=BTC\n"
           "BASE_ASSETS=USDC,BTC\nTRADING_BASE_ASSET=USDT\nTRADING_QUOTE_ASSETS=ETH\n");
  std::vector<Warning> warnings;
  Config cfg = Load(warnings);
  EXPECT_TRUE(warnings.empty()) << warnings.front().line;
  const auto& g = *cfg.GeneralConfig;
  EXPECT_TRUE(g.SimulationMode);
  EXPECT_EQ(g.APIKey, "k");
  EXPECT_EQ(g.APISecret, "s");
  EXPECT_EQ(g.FeeRate, 0.00075);
  EXPECT_TRUE(g.DebugMode);
  EXPECT_TRUE(g.VerboseLogging);
  EXPECT_TRUE(g.WdEnabled);
  EXPECT_EQ(g.TradingMode, "triangle");
  EXPECT_EQ(cfg.TriangleConfig->OrderUSDCAmount, 20.5);
  EXPECT_EQ(cfg.TriangleConfig->SimulationUSDCAmount, 1000);
  EXPECT_EQ(cfg.TriangleConfig->StartAsset, "BTC");
  EXPECT_EQ(cfg.TriangleConfig->BaseAssets, (std::vector<std::string>{"USDC", "BTC"}));
  const auto& n = *cfg.NormalConfig;
  EXPECT_EQ(n.USDCAmount, 25);
  EXPECT_EQ(n.MaxPositions, 7);
  EXPECT_EQ(n.StopLoss, 0.02);
  EXPECT_EQ(n.MinProfit, 0.03);
  EXPECT_EQ(n.MaxHoldTime, 45);
  EXPECT_EQ(n.TargetProfit, 0.04);
  EXPECT_EQ(n.CheckInterval, 2);
  EXPECT_EQ(n.BaseAsset, "USDT");
  EXPECT_EQ(n.QuoteAssets, (std::vector<std::string>{"ETH"}));
  const auto& grid = *cfg.GridConfig;
  EXPECT_EQ(grid.GridMinPriceChange, 0.006);
  EXPECT_EQ(grid.GridProfitTarget, 0.03);
  EXPECT_EQ(grid.GridStopLoss, 0.015);
  EXPECT_EQ(grid.GridMaxHoldTime, 60);
  EXPECT_EQ(grid.GridMaxPositions, 8);
  EXPECT_EQ(grid.GridCheckInterval, 20);
}

struct NumericKey {
  const char* key;
  const char* bad;  // a value that does not parse for this key's kind
  const char* reason;
  const char* message;
  std::function<double(const Config&)> field;
  double fallback;
};

const NumericKey kNumericKeys[] = {
    {"BINANCE_FEE_RATE", "abc", "invalid syntax", "Error parsing BINANCE_FEE_RATE from .env file, using default 0.001 (0.1%% fee)",
     [](const Config& c) { return c.GeneralConfig->FeeRate; }, 0.001},
    {"ORDER_USDC_AMOUNT", "15 USDC", "invalid syntax", "Error parsing ORDER_USDC_AMOUNT from .env file, using default 15 USDC",
     [](const Config& c) { return c.TriangleConfig->OrderUSDCAmount; }, 15},
    {"SIMULATION_USDC_AMOUNT", "5,000", "invalid syntax",
     "Error parsing SIMULATION_USDC_AMOUNT from .env file, using default 5000 USDC",
     [](const Config& c) { return c.TriangleConfig->SimulationUSDCAmount; }, 5000},
    {"TRADING_USD_AMOUNT", "1e", "invalid syntax", "Error parsing TRADING_USD_AMOUNT from .env file, using default 15 USDC",
     [](const Config& c) { return c.NormalConfig->USDCAmount; }, 15},
    {"TRADING_MAX_POSITIONS", "5.0", "invalid syntax", "Error parsing TRADING_MAX_POSITIONS from .env file, using default 5",
     [](const Config& c) { return double(c.NormalConfig->MaxPositions); }, 5},
    {"TRADING_STOP_LOSS", "--1", "invalid syntax", "Error parsing TRADING_STOP_LOSS from .env file, using default 0.01 (1%)",
     [](const Config& c) { return c.NormalConfig->StopLoss; }, 0.01},
    {"TRADING_MIN_PROFIT", "1%", "invalid syntax", "Error parsing TRADING_MIN_PROFIT from .env file, using default 0.01 (1%)",
     [](const Config& c) { return c.NormalConfig->MinProfit; }, 0.01},
    {"TRADING_MAX_HOLD_TIME", "30m", "invalid syntax",
     "Error parsing TRADING_MAX_HOLD_TIME from .env file, using default 30 minutes",
     [](const Config& c) { return double(c.NormalConfig->MaxHoldTime); }, 30},
    {"TRADING_PROFIT_TARGET", " 0.5", "invalid syntax",
     "Error parsing TRADING_PROFIT_TARGET from .env file, using default 0.01 (1%)",
     [](const Config& c) { return c.NormalConfig->TargetProfit; }, 0.01},
    {"TRADING_CHECK_INTERVAL", "5s", "invalid syntax",
     "Error parsing TRADING_CHECK_INTERVAL from .env file, using default 5 seconds",
     [](const Config& c) { return double(c.NormalConfig->CheckInterval); }, 5},
    {"GRID_MIN_PRICE_CHANGE", "0,5", "invalid syntax",
     "Error parsing GRID_MIN_PRICE_CHANGE from .env file, using default 0.005 (0.5%)",
     [](const Config& c) { return c.GridConfig->GridMinPriceChange; }, 0.005},
    {"GRID_PROFIT_TARGET", "x2", "invalid syntax", "Error parsing GRID_PROFIT_TARGET from .env file, using default 0.02 (2%)",
     [](const Config& c) { return c.GridConfig->GridProfitTarget; }, 0.02},
    {"GRID_STOP_LOSS", "1e999", "value out of range", "Error parsing GRID_STOP_LOSS from .env file, using default 0.01 (1%)",
     [](const Config& c) { return c.GridConfig->GridStopLoss; }, 0.01},
    {"GRID_MAX_HOLD_TIME", "99999999999999999999", "value out of range",
     "Error parsing GRID_MAX_HOLD_TIME from .env file, using default 30 minutes",
     [](const Config& c) { return double(c.GridConfig->GridMaxHoldTime); }, 30},
    {"GRID_MAX_POSITIONS", "5.0", "invalid syntax", "Error parsing GRID_MAX_POSITIONS from .env file, using default 5",
     [](const Config& c) { return double(c.GridConfig->GridMaxPositions); }, 5},
    {"GRID_CHECK_INTERVAL", "1e1", "invalid syntax", "Error parsing GRID_CHECK_INTERVAL from .env file, using default 10 seconds",
     [](const Config& c) { return double(c.GridConfig->GridCheckInterval); }, 10},
};

// Each numeric key that does not parse falls back to its own default with its own warning,
// leaving the other keys alone.
TEST_F(LoadConfigTest, EachBadNumberFallsBackWithItsWarning) {
  for (const auto& k : kNumericKeys) {
    SCOPED_TRACE(k.key);
    WriteEnv(std::string(kValidNumbers) + k.key + "='" + k.bad + "'\n");
    ::unsetenv(k.key);
    std::vector<Warning> warnings;
    Config cfg = Load(warnings);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].Field("level"), "warn");
    EXPECT_EQ(warnings[0].Field("message"), k.message);
    EXPECT_EQ(warnings[0].Field("error"), std::string("parsing \"") + k.bad + "\": " + k.reason);
    EXPECT_EQ(warnings[0].Field("caller"), "<absent>");
    EXPECT_EQ(k.field(cfg), k.fallback);
    // Another key of the file still took its value.
    EXPECT_EQ(cfg.GridConfig->GridCheckInterval, std::string(k.key) == "GRID_CHECK_INTERVAL" ? 10 : 20);
    for (const char* key : kKeys) ::unsetenv(key);
  }
}

// A float too small to represent reads as zero, as any decimal float reader gives it.
TEST_F(LoadConfigTest, FloatThatUnderflowsIsZero) {
  WriteEnv(std::string(kValidNumbers) + "GRID_STOP_LOSS=1e-400\nBINANCE_FEE_RATE=0.0000001e-330\n");
  std::vector<Warning> warnings;
  Config cfg = Load(warnings);
  EXPECT_TRUE(warnings.empty()) << warnings.front().line;
  EXPECT_EQ(cfg.GridConfig->GridStopLoss, 0);
  EXPECT_EQ(cfg.GeneralConfig->FeeRate, 0);
}

// A number that parses but makes no sense (a negative simulated amount, NaN, infinity, a
// fee of 100 %, a time that overflows) falls back like one that does not parse. The money
// amounts that real orders use are the exception (next test).
TEST_F(LoadConfigTest, NumbersOutOfRangeFallBackWithTheKeysWarning) {
  struct Case {
    const char* key;
    const char* value;
    const char* error;  // after "parsing \"<value>\": "
  };
  const Case cases[] = {
      {"SIMULATION_USDC_AMOUNT", "-5", "value must be greater than 0"},
      {"SIMULATION_USDC_AMOUNT", "inf", "value must be a finite number"},
      {"BINANCE_FEE_RATE", "1", "value must be at least 0 and less than 1"},
      {"BINANCE_FEE_RATE", "-0.001", "value must be at least 0 and less than 1"},
      {"TRADING_STOP_LOSS", "-0.01", "value must not be negative"},
      {"GRID_PROFIT_TARGET", "NaN", "value must be a finite number"},
      {"GRID_MAX_HOLD_TIME", "200000000", "value must be between 1 and 5256000"},
      {"TRADING_MAX_HOLD_TIME", "0", "value must be between 1 and 5256000"},
      {"GRID_CHECK_INTERVAL", "10000000000", "value must be between 1 and 86400"},
      {"GRID_CHECK_INTERVAL", "-10", "value must be between 1 and 86400"},
      {"TRADING_CHECK_INTERVAL", "0", "value must be between 1 and 86400"},
      {"GRID_MAX_POSITIONS", "-1", "value must be between 0 and 1000"},
      {"TRADING_MAX_POSITIONS", "1000000", "value must be between 0 and 1000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    const NumericKey* k = nullptr;
    for (const auto& n : kNumericKeys)
      if (std::string(n.key) == c.key) k = &n;
    ASSERT_NE(k, nullptr);
    WriteEnv(std::string(kValidNumbers) + c.key + "=" + c.value + "\n");
    std::vector<Warning> warnings;
    Config cfg = Load(warnings);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].Field("message"), k->message);
    EXPECT_EQ(warnings[0].Field("error"), std::string("parsing \"") + c.value + "\": " + c.error);
    EXPECT_EQ(k->field(cfg), k->fallback);
    for (const char* key : kKeys) ::unsetenv(key);
  }
}

// An order amount of 0 (or below, NaN, infinite) is never replaced by the default: the bot
// refuses to start in a mode that trades it, naming the key and the value. A mode that does not
// use the amount starts; an amount that does not parse still falls back with its warning.
TEST_F(LoadConfigTest, MoneyAmountsThatMakeNoSenseStopTheStart) {
  struct Case {
    const char* key;
    const char* value;
    const char* mode;
    bool refused;
  };
  const Case cases[] = {
      {"ORDER_USDC_AMOUNT", "0", "triangle", true},   {"ORDER_USDC_AMOUNT", "-5", "grid", true},
      {"ORDER_USDC_AMOUNT", "nan", "triangle", true}, {"ORDER_USDC_AMOUNT", "1e-400", "grid", true},
      {"ORDER_USDC_AMOUNT", "0", "normal", false},    {"TRADING_USD_AMOUNT", "0", "normal", true},
      {"TRADING_USD_AMOUNT", "-Infinity", "normal", true}, {"TRADING_USD_AMOUNT", "0", "grid", false},
      {"ORDER_USDC_AMOUNT", "abc", "triangle", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value + " in " + c.mode);
    WriteEnv(std::string(kValidNumbers) + c.key + "=" + c.value + "\nTRADING_MODE=" + c.mode +
             "\nSIMULATION_MODE=true\n");
    std::vector<Warning> warnings;
    Config cfg = Load(warnings);
    utils::Error err = utils::CheckStartSettings(cfg);
    if (c.refused) {
      EXPECT_EQ(err.Text(), std::string(c.key) + " is \"" + c.value +
                                "\": a money amount must be a finite number above 0; the bot does not start");
      EXPECT_TRUE(warnings.empty()) << warnings.front().line;
    } else {
      EXPECT_FALSE(err) << err.Text();
    }
    for (const char* key : kKeys) ::unsetenv(key);
  }
}

// Whether real orders go out is never guessed: true or false in any letter case, nothing else.
TEST_F(LoadConfigTest, SimulationModeIsTrueOrFalseInAnyCase) {
  struct Case {
    const char* value;  // nullptr: the key is absent
    bool simulation;
    bool refused;
    bool missing;
  };
  const Case cases[] = {
      {"true", true, false, false},  {"True", true, false, false},  {"TRUE", true, false, false},
      {"false", false, false, false}, {"FALSE", false, false, false}, {nullptr, false, false, true},
      {"yes", true, true, false},    {"1", true, true, false},      {"on", true, true, false},
      {"0", true, true, false},      {" true", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(absent)");
    WriteEnv(std::string(kValidNumbers) + "TRADING_MODE=triangle\n" +
             (c.value ? std::string("SIMULATION_MODE='") + c.value + "'\n" : std::string()));
    std::vector<Warning> warnings;
    Config cfg = Load(warnings);
    EXPECT_EQ(cfg.GeneralConfig->SimulationMode, c.simulation);
    EXPECT_EQ(cfg.GeneralConfig->SimulationModeMissing, c.missing);
    utils::Error err = utils::CheckStartSettings(cfg);
    EXPECT_EQ(static_cast<bool>(err), c.refused) << err.Text();
    if (c.refused) {
      EXPECT_EQ(err.Text(), std::string("SIMULATION_MODE is \"") + c.value +
                                "\": it must be true or false; the bot does not start");
    }
    for (const char* key : kKeys) ::unsetenv(key);
  }
}

// How simulated triangles fill: missing keys give instant at 50 ms without a warning; a value
// that makes no sense stops the start, in any mode, live or not.
TEST_F(LoadConfigTest, SimulationFillsAndLatency) {
  struct Case {
    std::string lines;
    std::string fills;  // as loaded
    int64_t latency;
    std::string refusal;  // the start's error; empty: accepted
  };
  const Case cases[] = {
      {"", "instant", 50, ""},
      {"SIMULATION_FILLS=realistic\n", "realistic", 50, ""},
      {"SIMULATION_FILLS=instant\nSIMULATION_LATENCY_MS=0\n", "instant", 0, ""},
      {"SIMULATION_FILLS=realistic\nSIMULATION_LATENCY_MS=60000\n", "realistic", 60000, ""},
      {"SIMULATION_FILLS=Realistic\n", "instant", 50,
       "SIMULATION_FILLS is \"Realistic\": it must be instant or realistic; the bot does not start"},
      {"SIMULATION_FILLS=slow\nSIMULATION_LATENCY_MS=20\n", "instant", 20,
       "SIMULATION_FILLS is \"slow\": it must be instant or realistic; the bot does not start"},
      {"SIMULATION_LATENCY_MS=-1\n", "instant", 50, "SIMULATION_LATENCY_MS is \"-1\""},
      {"SIMULATION_LATENCY_MS=60001\n", "instant", 50, "SIMULATION_LATENCY_MS is \"60001\""},
      {"SIMULATION_FILLS=realistic\nSIMULATION_LATENCY_MS=2.5\n", "realistic", 50, "SIMULATION_LATENCY_MS is \"2.5\""},
      {"SIMULATION_LATENCY_MS=fast\n", "instant", 50,
       "SIMULATION_LATENCY_MS is \"fast\": it must be a whole number of milliseconds from 0 to 60000; the bot "
       "does not start"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    WriteEnv(std::string(kValidNumbers) + "TRADING_MODE=triangle\nSIMULATION_MODE=true\n" + c.lines);
    std::vector<Warning> warnings;
    Config cfg = Load(warnings);
    EXPECT_TRUE(warnings.empty()) << warnings.front().line;
    EXPECT_EQ(cfg.GeneralConfig->SimulationFills, c.fills);
    EXPECT_EQ(cfg.GeneralConfig->SimulationLatencyMs, c.latency);
    const utils::Error err = utils::CheckStartSettings(cfg);
    if (c.refusal.empty()) {
      EXPECT_FALSE(err) << err.Text();
    } else {
      EXPECT_EQ(err.Text().rfind(c.refusal, 0), 0u) << err.Text();
    }
    for (const char* key : kKeys) ::unsetenv(key);
  }
}

TEST_F(LoadConfigTest, LimitsThemselvesAreAccepted) {
  WriteEnv(std::string(kValidNumbers) +
           "BINANCE_FEE_RATE=0\nGRID_STOP_LOSS=0\nGRID_MAX_HOLD_TIME=5256000\nTRADING_MAX_HOLD_TIME=1\n"
           "GRID_CHECK_INTERVAL=86400\nGRID_MAX_POSITIONS=0\nTRADING_MAX_POSITIONS=1000\n"
           "TRADING_CHECK_INTERVAL=86400\n");
  std::vector<Warning> warnings;
  Config cfg = Load(warnings);
  EXPECT_TRUE(warnings.empty()) << warnings.front().line;
  EXPECT_EQ(cfg.GeneralConfig->FeeRate, 0);
  EXPECT_EQ(cfg.GridConfig->GridMaxHoldTime, 5256000);
  EXPECT_EQ(cfg.NormalConfig->MaxHoldTime, 1);
  EXPECT_EQ(cfg.GridConfig->GridCheckInterval, 86400);
  EXPECT_EQ(cfg.NormalConfig->CheckInterval, 86400);
  EXPECT_EQ(cfg.GridConfig->GridMaxPositions, 0);
  EXPECT_EQ(cfg.NormalConfig->MaxPositions, 1000);
}

TEST_F(LoadConfigTest, MissingNumbersWarnInTableOrder) {
  WriteEnv("# nothing numeric\nTRADING_MODE=normal\n");
  std::vector<Warning> warnings;
  Config cfg = Load(warnings);
  // Keys added later keep their default quietly when a .env does not have them.
  const std::set<std::string> quiet{"TRADING_CHECK_INTERVAL"};
  size_t w = 0;
  for (const auto& k : kNumericKeys) {
    EXPECT_EQ(k.field(cfg), k.fallback) << k.key;
    if (quiet.count(k.key)) continue;
    ASSERT_LT(w, warnings.size()) << k.key;
    EXPECT_EQ(warnings[w].Field("message"), k.message);
    EXPECT_EQ(warnings[w].Field("error"), "parsing \"\": invalid syntax");
    ++w;
  }
  EXPECT_EQ(w, warnings.size());
  // Keys absent from the file are empty or false, not the built-in values.
  EXPECT_FALSE(cfg.GeneralConfig->SimulationMode);
  EXPECT_EQ(cfg.GeneralConfig->TradingMode, "normal");
  EXPECT_EQ(cfg.TriangleConfig->StartAsset, "");
  EXPECT_EQ(cfg.TriangleConfig->BaseAssets, std::vector<std::string>{""});
  EXPECT_EQ(cfg.NormalConfig->QuoteAssets, std::vector<std::string>{""});
}

TEST_F(LoadConfigTest, BooleansAndLists) {
  struct Case {
    std::string value;
    bool want;
  };
  const Case bools[] = {{"true", true}, {"True", false}, {"TRUE", false}, {"1", false}, {"", false}, {"yes", false}};
  for (const auto& c : bools) {
    WriteEnv(std::string(kValidNumbers) + "SIMULATION_MODE='" + c.value + "'\nDEBUG_MODE='" + c.value +
             "'\nVERBOSE_LOGGING='" + c.value + "'\nWD_ENABLED='" + c.value + "'\n");
    std::vector<Warning> warnings;
    Config cfg = Load(warnings);
    EXPECT_EQ(cfg.GeneralConfig->DebugMode, c.want) << c.value;
    EXPECT_EQ(cfg.GeneralConfig->VerboseLogging, c.want) << c.value;
    EXPECT_EQ(cfg.GeneralConfig->WdEnabled, c.want) << c.value;
    for (const char* key : kKeys) ::unsetenv(key);
  }

  struct ListCase {
    std::string value;
    std::vector<std::string> want;
  };
  const ListCase lists[] = {
      {"BTC,BNB,ETH", {"BTC", "BNB", "ETH"}},
      {"BTC,,ETH", {"BTC", "", "ETH"}},
      {"BTC, ETH", {"BTC", " ETH"}},
      {",", {"", ""}},
      {"", {""}},
  };
  for (const auto& c : lists) {
    WriteEnv(std::string(kValidNumbers) + "BASE_ASSETS='" + c.value + "'\nTRADING_QUOTE_ASSETS='" + c.value + "'\n");
    std::vector<Warning> warnings;
    Config cfg = Load(warnings);
    EXPECT_EQ(cfg.TriangleConfig->BaseAssets, c.want) << c.value;
    EXPECT_EQ(cfg.NormalConfig->QuoteAssets, c.want) << c.value;
    for (const char* key : kKeys) ::unsetenv(key);
  }
}

// A mode the bot does not run is still loaded as it is, without a warning: the mode registry
// judges it (tests/app/registry_test.cpp).
TEST_F(LoadConfigTest, ModeIsLoadedAsWritten) {
  struct Case {
    const char* line;  // as written in .env
    const char* mode;
  } cases[] = {
      {"TRADING_MODE='triangle '", "triangle "}, {"TRADING_MODE=Grid", "Grid"},
      {"TRADING_MODE=\"normal\\t\"", "normal\t"}, {"# no mode", ""},
      {"TRADING_MODE=triangle", "triangle"},     {"TRADING_MODE=grid", "grid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    WriteEnv(std::string(kValidNumbers) + c.line + "\n");
    std::vector<Warning> loading;
    Config cfg = Load(loading);
    EXPECT_TRUE(loading.empty()) << "loading itself does not judge the mode";
    EXPECT_EQ(cfg.GeneralConfig->TradingMode, c.mode);
    for (const char* key : kKeys) ::unsetenv(key);
  }
  std::filesystem::remove(dir_ / ".env");
  std::vector<Warning> loading;
  EXPECT_EQ(Load(loading).GeneralConfig->TradingMode, "grid") << "the built-in mode";
}

TEST(CheckCredentials, ControlCharactersAreRefusedWithoutEchoingTheValue) {
  struct Case {
    std::string key, secret;
    const char* want;  // "" for no error
  } cases[] = {
      {"vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A", "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInCl", ""},
      {"", "", ""},
      {"abc\r\nX-Injected: 1", "s", "BINANCE_API_KEY holds a control character (byte 0x0d at position 4)"},
      {"abc\n", "s", "BINANCE_API_KEY holds a control character (byte 0x0a at position 4)"},
      {"abc", std::string("se\0cret", 7), "BINANCE_SECRET_KEY holds a control character (byte 0x00 at position 3)"},
      {"abc", "secret\x7f", "BINANCE_SECRET_KEY holds a control character (byte 0x7f at position 7)"},
      {"k\tey", "s", "BINANCE_API_KEY holds a control character (byte 0x09 at position 2)"},
  };
  for (const auto& c : cases) {
    utils::GeneralConfig g;
    g.APIKey = c.key;
    g.APISecret = c.secret;
    auto err = utils::CheckCredentials(g);
    if (*c.want == '\0') {
      EXPECT_FALSE(err) << err.Text();
      continue;
    }
    ASSERT_TRUE(err) << c.want;
    EXPECT_EQ(err.Text().rfind(c.want, 0), 0u) << err.Text();
    EXPECT_EQ(err.Text().find("abc"), std::string::npos) << "the value is never shown";
    EXPECT_EQ(err.Text().find("secret"), std::string::npos);
    EXPECT_EQ(err.Text().find("Injected"), std::string::npos);
  }
}

TEST_F(LoadConfigTest, EnvironmentWinsOverFile) {
  ::setenv("TRADING_MODE", "triangle", 1);
  ::setenv("GRID_MAX_POSITIONS", "3", 1);
  ::setenv("START_ASSET", " BTC ", 1);
  WriteEnv(std::string(kValidNumbers) + "TRADING_MODE=grid\nSTART_ASSET=ETH\n");
  std::vector<Warning> warnings;
  Config cfg = Load(warnings);
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(cfg.GeneralConfig->TradingMode, "triangle");
  EXPECT_EQ(cfg.GridConfig->GridMaxPositions, 3);
  EXPECT_EQ(cfg.TriangleConfig->StartAsset, " BTC ");  // text keys are not trimmed
}

}  // namespace

// The status keys are optional: missing keys mean off without a warning; a bad or negative
// interval falls back to 0 with one.
TEST_F(LoadConfigTest, StatusKeys) {
  struct Case {
    std::string lines;
    std::string addr;
    bool remote;
    int64_t interval;
    size_t warnings;
  };
  const Case cases[] = {
      {"", "", false, 0, 0},
      {"STATUS_ADDR=127.0.0.1:0\nSTATUS_INTERVAL=10\n", "127.0.0.1:0", false, 10, 0},
      {"STATUS_ADDR=0.0.0.0:9100\nSTATUS_ALLOW_REMOTE=true\n", "0.0.0.0:9100", true, 0, 0},
      {"STATUS_ALLOW_REMOTE=True\nSTATUS_INTERVAL=ten\n", "", false, 0, 1},
      {"STATUS_INTERVAL=-5\n", "", false, 0, 1},
  };
  for (const auto& c : cases) {
    WriteEnv(std::string(kValidNumbers) + c.lines);
    std::vector<Warning> warnings;
    Config cfg = Load(warnings);
    EXPECT_EQ(cfg.GeneralConfig->StatusAddr, c.addr) << c.lines;
    EXPECT_EQ(cfg.GeneralConfig->StatusAllowRemote, c.remote) << c.lines;
    EXPECT_EQ(cfg.GeneralConfig->StatusInterval, c.interval) << c.lines;
    EXPECT_EQ(warnings.size(), c.warnings) << c.lines;
    for (const char* key : kKeys) ::unsetenv(key);
  }
}

// The notification keys: missing means off (json, 60 s) without a warning; a bad or out-of-range
// NOTIFY_STREAM_DOWN_S falls back with one.
TEST_F(LoadConfigTest, NotifyKeys) {
  struct Case {
    std::string lines;
    std::string url, format, chat;
    int64_t down;
    size_t warnings;
  };
  const Case cases[] = {
      {"", "", "json", "", 60, 0},
      {"NOTIFY_URL=https://hooks.example/x\nNOTIFY_FORMAT=slack\nNOTIFY_STREAM_DOWN_S=0\n", "https://hooks.example/x",
       "slack", "", 0, 0},
      {"NOTIFY_FORMAT=telegram\nNOTIFY_TELEGRAM_CHAT_ID=-100123\nNOTIFY_STREAM_DOWN_S=86400\n", "", "telegram",
       "-100123", 86400, 0},
      {"NOTIFY_STREAM_DOWN_S=-1\n", "", "json", "", 60, 1},
      {"NOTIFY_STREAM_DOWN_S=86401\n", "", "json", "", 60, 1},
      {"NOTIFY_STREAM_DOWN_S=soon\n", "", "json", "", 60, 1},
  };
  for (const auto& c : cases) {
    WriteEnv(std::string(kValidNumbers) + c.lines);
    std::vector<Warning> warnings;
    Config cfg = Load(warnings);
    const auto& g = *cfg.GeneralConfig;
    EXPECT_EQ(g.NotifyURL, c.url) << c.lines;
    EXPECT_EQ(g.NotifyFormat, c.format) << c.lines;
    EXPECT_EQ(g.NotifyTelegramChatID, c.chat) << c.lines;
    EXPECT_EQ(g.NotifyStreamDownS, c.down) << c.lines;
    EXPECT_EQ(warnings.size(), c.warnings) << c.lines;
    for (const char* key : kKeys) ::unsetenv(key);
  }
}

// A NOTIFY_URL that would carry notifications (and its token) in clear to another machine, or
// that cannot be used, stops the start; the error shows the address by scheme and host only.
TEST(CheckNotifySettings, OnlyHttpsOrLoopbackHttpAndAKnownFormat) {
  struct Case {
    std::string url, format, chat;
    std::string refusal;  // a piece of the error; empty: accepted
  };
  const Case cases[] = {
      {"", "nonsense", "", ""},  // no URL: nothing is checked
      {"https://hooks.slack.com/services/T0/B0/SECRET1", "slack", "", ""},
      {"https://api.telegram.org/botSECRET1/sendMessage", "telegram", "-100123", ""},
      {"https://discord.com/api/webhooks/1/SECRET1", "discord", "", ""},
      {"http://127.0.0.1:9000/hook/SECRET1", "json", "", ""},
      {"http://localhost:9000/hook/SECRET1", "json", "", ""},
      {"http://[::1]:9000/hook/SECRET1", "json", "", ""},
      {"http://hooks.example/hook/SECRET1", "json", "", "is http:// to a host that is not a loopback address"},
      {"http://127.evil.example/hook/SECRET1", "json", "", "not a loopback address"},
      {"http://10.0.0.1/hook/SECRET1", "json", "", "not a loopback address"},
      {"ftp://hooks.example/SECRET1", "json", "", "not an https:// address"},
      {"wss://hooks.example/SECRET1", "json", "", "not an https:// address"},
      {"hooks.example/SECRET1", "json", "", "not an https:// address"},
      {"https://user:SECRET1@hooks.example/x", "json", "", "not an https:// address"},
      {"https://hooks.example/SECRET1", "JSON", "", "NOTIFY_FORMAT is \"JSON\""},
      {"https://hooks.example/SECRET1", "teams", "", "must be json, slack, discord or telegram"},
      {"https://api.telegram.org/botSECRET1/sendMessage", "telegram", "", "NOTIFY_TELEGRAM_CHAT_ID is not set"},
  };
  for (const auto& c : cases) {
    utils::GeneralConfig g;
    g.NotifyURL = c.url;
    g.NotifyFormat = c.format;
    g.NotifyTelegramChatID = c.chat;
    const utils::Error err = utils::CheckNotifySettings(g);
    if (c.refusal.empty()) {
      EXPECT_FALSE(err) << c.url << ": " << err.Text();
      continue;
    }
    ASSERT_TRUE(err) << c.url;
    EXPECT_NE(err.Text().find(c.refusal), std::string::npos) << err.Text();
    EXPECT_EQ(err.Text().find("SECRET1"), std::string::npos) << "the address's token shows: " << err.Text();
    // The whole start-up check refuses it too.
    utils::Config cfg;
    cfg.GeneralConfig->NotifyURL = c.url;
    cfg.GeneralConfig->NotifyFormat = c.format;
    cfg.GeneralConfig->NotifyTelegramChatID = c.chat;
    EXPECT_TRUE(utils::CheckStartSettings(cfg)) << c.url;
  }
}

// What logs, `velmora check` and the page show of a webhook address: its scheme and host.
TEST(NotifyAddress, ShownByItsSchemeAndHostOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://hooks.slack.com/services/T0/B0/SECRET1", "https://hooks.slack.com"},
      {"https://api.telegram.org:443/botSECRET1/sendMessage?x=SECRET1", "https://api.telegram.org"},
      {"HTTP://127.0.0.1:9000/hook/SECRET1", "http://127.0.0.1"},
      {"http://[::1]:9000/SECRET1", "http://[::1]"},
      {"https://user:SECRET1@hooks.example/", "(not a valid address)"},
      {"SECRET1", "(not a valid address)"},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(client::SchemeAndHost(url), shown) << url;
  utils::Config cfg;
  cfg.GeneralConfig->NotifyURL = "https://hooks.slack.com/services/T0/B0/SECRET1";
  const std::string value = utils::FindKnownKey("NOTIFY_URL")->value(cfg);
  EXPECT_EQ(value.find("SECRET1"), std::string::npos) << value;
  EXPECT_EQ(value.rfind("https://hooks.slack.com", 0), 0u) << value;
  for (const char* host : {"127.0.0.1", "127.255.0.9", "::1", "localhost", "LOCALHOST"})
    EXPECT_TRUE(client::IsLoopbackHost(host)) << host;
  for (const char* host : {"127.evil.example", "128.0.0.1", "10.0.0.1", "::2", "0.0.0.0", "example.com", ""})
    EXPECT_FALSE(client::IsLoopbackHost(host)) << host;
}
