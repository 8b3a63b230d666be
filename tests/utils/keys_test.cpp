// The known keys: where each value came from, the keys of .env nothing reads, the nearest-key
// suggestion, secrets never shown, and the documents that list the keys.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dotenv/dotenv.h"
#include "utils/config.h"
#include "utils/keys.h"

namespace {

namespace fs = std::filesystem;
using utils::Origin;

// Variables a .env of these tests may set, besides the known keys.
const char* const kOthers[] = {"FOO", "SIMULATON_MODE", "simulation_mode", "NO_COLOR"};

// Clears every known key and the extra test names from the process environment, so a value set by
// one test or by the shell running the tests cannot reach LoadConfig in another; it runs both
// before and after each fixture test.
void UnsetAll() {
  for (const auto& k : utils::KnownKeys()) ::unsetenv(std::string(k.name).c_str());
  for (const char* k : kOthers) ::unsetenv(k);
}

class KeysTest : public ::testing::Test {
 protected:
  // LoadConfig reads .env from the working directory, so each test switches into a fresh directory
  // named after the process id; the old directory is kept so TearDown can step back out of it
  // before removing it.
  void SetUp() override {
    UnsetAll();
    oldDir_ = fs::current_path();
    dir_ = fs::temp_directory_path() / ("keys_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  void TearDown() override {
    // Go back first, so the directory is never removed while it is still the working directory.
    fs::current_path(oldDir_);
    fs::remove_all(dir_);
    UnsetAll();
  }
  // Writes the text byte for byte, replacing any earlier .env, so a second WriteEnv in a test
  // starts from its own text alone.
  void WriteEnv(const std::string& text) { std::ofstream(dir_ / ".env", std::ios::binary) << text; }
  // LoadConfig with its warnings kept off the test's output; returns them.
  utils::Config Load(std::string* stderrText = nullptr) {
    ::testing::internal::CaptureStderr();
    utils::Config cfg = utils::LoadConfig();
    std::string text = ::testing::internal::GetCapturedStderr();
    if (stderrText) *stderrText = text;
    return cfg;
  }
  static std::string Value(const utils::Config& cfg, const char* key) {
    // Formats the value through the key's own value function; a name not in the table yields a
    // marker text, so the EXPECT fails with a readable value instead of dereferencing null.
    const utils::KnownKey* k = utils::FindKnownKey(key);
    return k ? k->value(cfg) : "<unknown key>";
  }

  fs::path oldDir_, dir_;
};

// TRADING_MODE is set both in the environment and in .env to show which one wins; BINANCE_FEE_RATE
// is set only in the environment; GRID_STOP_LOSS and BINANCE_API_URL are set nowhere, so their
// defaults (0.01 and the public API address) are reported.
TEST_F(KeysTest, EachKeyComesFromTheFileTheEnvironmentOrItsDefault) {
  ::setenv("TRADING_MODE", "triangle", 1);
  ::setenv("BINANCE_FEE_RATE", "0.002", 1);
  WriteEnv("SIMULATION_MODE=true\nTRADING_MODE=grid\nORDER_USDC_AMOUNT=20\nBASE_ASSETS=USDC,BTC\n");
  utils::Config cfg = Load();
  const auto& origins = cfg.Sources->Origins;
  EXPECT_FALSE(cfg.Sources->EnvFileErr);
  // Every known key gets an origin, not only the ones that were set, so the map has as many
  // entries as the table.
  EXPECT_EQ(origins.size(), utils::KnownKeys().size());
  EXPECT_EQ(origins.at("SIMULATION_MODE"), Origin::kFile);
  EXPECT_EQ(origins.at("TRADING_MODE"), Origin::kEnvironment) << "the environment wins over .env";
  EXPECT_EQ(origins.at("BINANCE_FEE_RATE"), Origin::kEnvironment);
  EXPECT_EQ(origins.at("ORDER_USDC_AMOUNT"), Origin::kFile);
  EXPECT_EQ(origins.at("GRID_STOP_LOSS"), Origin::kDefault);
  EXPECT_EQ(origins.at("BINANCE_API_URL"), Origin::kDefault);
  EXPECT_EQ(Value(cfg, "TRADING_MODE"), "triangle");
  EXPECT_EQ(Value(cfg, "BINANCE_FEE_RATE"), "0.002");
  EXPECT_EQ(Value(cfg, "ORDER_USDC_AMOUNT"), "20");
  EXPECT_EQ(Value(cfg, "GRID_STOP_LOSS"), "0.01");
  EXPECT_EQ(Value(cfg, "BASE_ASSETS"), "USDC,BTC");
  EXPECT_EQ(Value(cfg, "BINANCE_API_URL"), "https://api.binance.com");
  EXPECT_STREQ(utils::OriginName(Origin::kFile), "file");
  EXPECT_STREQ(utils::OriginName(Origin::kEnvironment), "environment");
  EXPECT_STREQ(utils::OriginName(Origin::kDefault), "default");
}

// With no .env, only some keys are read from the environment: TRADING_MODE falls back to its
// default grid, while BINANCE_API_URL and STREAM_PING_TIMEOUT keep their environment values.
TEST_F(KeysTest, WithoutEnvFileOnlyTheAddressesAndStreamKeysComeFromTheEnvironment) {
  ::setenv("TRADING_MODE", "triangle", 1);
  ::setenv("BINANCE_API_URL", "http://127.0.0.1:9", 1);
  ::setenv("STREAM_PING_TIMEOUT", "5", 1);
  utils::Config cfg = Load();
  ASSERT_TRUE(cfg.Sources->EnvFileErr);
  // The error text joins the operation, the file name and the system's message, and loading still
  // returns a full config.
  EXPECT_EQ(cfg.Sources->EnvFileErr.Text(), "open .env: No such file or directory");
  const auto& origins = cfg.Sources->Origins;
  EXPECT_EQ(origins.at("TRADING_MODE"), Origin::kDefault) << "the environment is ignored without .env";
  EXPECT_EQ(Value(cfg, "TRADING_MODE"), "grid");
  EXPECT_EQ(origins.at("BINANCE_API_URL"), Origin::kEnvironment);
  EXPECT_EQ(origins.at("STREAM_PING_TIMEOUT"), Origin::kEnvironment);
  EXPECT_EQ(Value(cfg, "STREAM_PING_TIMEOUT"), "5");
  // Without a file there are no file keys to check, so the unknown list stays empty.
  EXPECT_TRUE(cfg.Sources->UnknownKeys.empty());
}

TEST_F(KeysTest, UnknownKeysAreListedOnceInFileOrderAndWarnedAboutInOneLine) {
  // The file has a misspelt key, the right key in lower case, FOO twice, NO_COLOR and a real key;
  // the expected list keeps first-seen order and names FOO only once.
  WriteEnv("SIMULATON_MODE=true\nFOO=1\nNO_COLOR=1\nTRADING_MODE=grid\nFOO=2\nsimulation_mode=x\n");
  utils::Config cfg = Load();
  EXPECT_EQ(cfg.Sources->UnknownKeys, (std::vector<std::string>{"SIMULATON_MODE", "FOO", "simulation_mode"}))
      << "NO_COLOR is read by the console, TRADING_MODE is a key";
  ::testing::internal::CaptureStderr();
  // Writes a single JSON log line at warn level that names each unknown key, with a suggestion in
  // parentheses wherever ClosestKnownKey finds one.
  utils::WarnOnUnknownKeys(cfg);
  const std::string line = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
  EXPECT_NE(line.find("\"level\":\"warn\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"message\":\"Unknown keys in .env, not read: SIMULATON_MODE (did you mean SIMULATION_MODE?), "
                      "FOO, simulation_mode (did you mean SIMULATION_MODE?)\""),
            std::string::npos)
      << line;

  WriteEnv("SIMULATION_MODE=true\nTRADING_MODE=grid\n");
  // The environment is cleared again before reloading, so only the new file's text decides the
  // result.
  UnsetAll();
  cfg = Load();
  ::testing::internal::CaptureStderr();
  utils::WarnOnUnknownKeys(cfg);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "no unknown key, no warning";
}

// Each case pairs a name with the key ClosestKnownKey should return, or an empty text when no
// guess is wanted; a name shared by several keys or far from all of them gets no suggestion.
TEST(ClosestKnownKey, SuggestsWhatAMisspeltKeyMostLikelyMeant) {
  struct Case {
    const char* name;
    const char* closest;
  } cases[] = {
      {"SIMULATON_MODE", "SIMULATION_MODE"},       // a letter left out
      {"simulation_mode", "SIMULATION_MODE"},      // letter case
      {"ORDER_USDT_AMOUNT", "ORDER_USDC_AMOUNT"},  // a letter replaced
      {"TRADING_MODES", "TRADING_MODE"},           // a letter added
      {"BINANCE_SECRET", "BINANCE_SECRET_KEY"},    // held by exactly one key
      {"API_KEY", "BINANCE_API_KEY"},
      {"GRID_MAX_POSITION", "GRID_MAX_POSITIONS"},
      {"STATUS_ADRESS", "STATUS_ADDR"},
      {"MODE", ""},  // in three keys and far from all: no guess
      {"FOO", ""},
      {"DATABASE_URL", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(utils::ClosestKnownKey(c.name), c.closest) << c.name;
}

TEST(KnownKeys, SecretsAreOnlySetOrNotSet) {
  // Only the API key is set, to a marker text; no key's value may show the marker, each secret key
  // must read "set" or "not set", and the secret keys are exactly the two credential keys.
  utils::Config cfg;
  cfg.GeneralConfig->APIKey = "key-that-must-not-show";
  for (const auto& k : utils::KnownKeys()) {
    EXPECT_EQ(k.value(cfg).find("must-not-show"), std::string::npos) << k.name;
    if (k.secret) {
      EXPECT_TRUE(k.value(cfg) == "set" || k.value(cfg) == "not set") << k.name;
    }
  }
  EXPECT_EQ(utils::FindKnownKey("BINANCE_API_KEY")->value(cfg), "set");
  EXPECT_EQ(utils::FindKnownKey("BINANCE_SECRET_KEY")->value(cfg), "not set");
  std::set<std::string_view> secrets;
  for (const auto& k : utils::KnownKeys()) {
    if (k.secret) secrets.insert(k.name);
  }
  EXPECT_EQ(secrets, (std::set<std::string_view>{"BINANCE_API_KEY", "BINANCE_SECRET_KEY"}));
}

// The journal's header: the run's settings and the strategy keys, nothing secret.
TEST(KnownKeys, RunHeaderHoldsTheStrategyKeysAndNoSecret) {
  utils::Config cfg;
  cfg.GeneralConfig->APIKey = "key-that-must-not-show";
  cfg.GeneralConfig->APISecret = "secret-that-must-not-show";
  cfg.GeneralConfig->TradingMode = "grid";
  cfg.GeneralConfig->SimulationMode = false;
  cfg.GeneralConfig->FeeRate = 0.00075;
  cfg.TriangleConfig->OrderUSDCAmount = 25;
  cfg.GridConfig->GridStopLoss = 0.02;
  // The version text is taken as given, and the mode, simulation flag, fee rate and order amount
  // go into their own fields rather than into settings.
  const logger::RunHeader h = utils::RunHeaderOf(cfg, "velmora 0.1.0 (commit abc)");
  EXPECT_EQ(h.version, "velmora 0.1.0 (commit abc)");
  EXPECT_EQ(h.mode, "grid");
  EXPECT_FALSE(h.simulation);
  EXPECT_EQ(h.feeRate, 0.00075);
  EXPECT_EQ(h.orderAmount, 25);
  // Copying the settings into a map and comparing the sizes shows that no setting name appears
  // twice.
  std::map<std::string, std::string> settings(h.settings.begin(), h.settings.end());
  EXPECT_EQ(settings.size(), h.settings.size());
  EXPECT_EQ(settings["GRID_STOP_LOSS"], "0.02");
  EXPECT_EQ(settings.count("TRADING_USD_AMOUNT"), 1u);
  EXPECT_EQ(settings.count("TRADING_MODE"), 0u) << "the mode has its own field";
  for (const auto& [name, value] : h.settings) {
    // Every setting of a live run starts with GRID_ or TRADING_, so the credentials and the other
    // general keys stay out of the header.
    EXPECT_TRUE(name.starts_with("GRID_") || name.starts_with("TRADING_")) << name;
    EXPECT_EQ(value.find("must-not-show"), std::string::npos) << name;
  }
  // A simulation's header also says how its fills were modelled.
  cfg.GeneralConfig->SimulationMode = true;
  cfg.GeneralConfig->SimulationFills = "realistic";
  std::map<std::string, std::string> simulated;
  // With simulation on, the simulation keys join the settings; SIMULATION_LATENCY_MS is never set
  // here, so 50 is the value of a default Config.
  for (const auto& [name, value] : utils::RunHeaderOf(cfg, "v").settings) simulated[name] = value;
  EXPECT_EQ(simulated["SIMULATION_FILLS"], "realistic");
  EXPECT_EQ(simulated["SIMULATION_LATENCY_MS"], "50");
}

// The source tree's files that list the keys (data/ is the shipped data beside them).
std::string SourceFile(const std::string& name) {
  // The parent of VELMORA_DATA_DIR is taken as the source tree's root, so README.md and packaging/
  // are found beside data/.
  return (fs::path(VELMORA_DATA_DIR).parent_path() / name).string();
}

std::string ReadWhole(const std::string& path) {
  // A file that cannot be opened yields an empty text rather than an error, and the set
  // comparisons below then fail on it.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(KnownKeys, TheReadmeTableAndTheExampleEnvListExactlyTheKnownKeys) {
  std::set<std::string> known;
  for (const auto& k : utils::KnownKeys()) known.emplace(k.name);
  // The set drops duplicates, so comparing its size with the table's size finds a name listed
  // twice.
  ASSERT_EQ(known.size(), utils::KnownKeys().size()) << "a key listed twice";

  // The README's configuration table: rows "| `KEY` | default | meaning |".
  std::set<std::string> readme;
  std::istringstream lines(ReadWhole(SourceFile("README.md")));
  bool inTable = false;
  for (std::string line; std::getline(lines, line);) {
    // Rows are collected from the table's header line up to the first empty line after it. A key
    // is the text from offset 3 up to the next backtick: "| `TRADING_MODE` | grid | …" gives
    // TRADING_MODE. The header and separator lines do not start with "| `", so they add nothing.
    if (line.rfind("| key | default | meaning |", 0) == 0) inTable = true;
    if (inTable && line.empty()) break;
    if (inTable && line.rfind("| `", 0) == 0) readme.insert(line.substr(3, line.find('`', 3) - 3));
  }
  EXPECT_EQ(readme, known) << "README.md's configuration table";

  // The example .env of the package sets every key, each below its comment.
  auto [entries, err] = dotenv::Parse(ReadWhole(SourceFile("packaging/velmora.env.example")));
  ASSERT_FALSE(err) << err.Text();
  std::set<std::string> example;
  for (const auto& [key, value] : entries) example.insert(key);
  EXPECT_EQ(example, known) << "packaging/velmora.env.example";
  for (const auto& [key, value] : entries) {
    if (key == "BINANCE_API_KEY" || key == "BINANCE_SECRET_KEY") {
      EXPECT_EQ(value, "") << "no key in the example";
    }
    if (key == "SIMULATION_MODE") {
      EXPECT_EQ(value, "true") << "a copied example never trades live";
    }
  }
}

}  // namespace
