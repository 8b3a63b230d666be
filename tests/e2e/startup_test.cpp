// The bot's start-up sequence, run for real against the local exchange.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>

#include "support/harness.h"

namespace {

using namespace std::chrono_literals;

// Each test starts this path, with VELMORA_ROOT pointing at its own temporary directory.
std::string BotBin() { return VELMORA_BIN; }

// Symbols listed in the shipped book-ticker snapshot.
std::set<std::string> SnapshotSymbols() {
  std::set<std::string> out;
  // The snapshot is scanned as text, not parsed: each match of the key yields the characters up to
  // the next quote. For example, {"symbol":"BTCUSDC",... yields BTCUSDC. The search resumes one
  // past each match, and the set drops any symbol listed twice.
  std::string text = e2e::ReadFile(e2e::DataFile("bookticker.json"));
  const std::string key = "\"symbol\":\"";
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    size_t start = at + key.size();
    out.insert(text.substr(start, text.find('"', start) - start));
  }
  return out;
}

// Runs the bot to its end (it stops by itself unless a mode runs) and returns its exit status.
int RunToEnd(e2e::Process& bot) { return bot.Wait(e2e::Deadline(120s)); }

// The 16 columns of the first row of orderbook.csv. A file that is this header plus a newline
// holds no symbols.
constexpr const char* kHeader =
    "Symbol,BASE,QUOTE,basePrecision,quotePrecision,tickSize,stepSize,marketStepSize,minQty,marketMinQty,maxQty,"
    "marketMaxQty,minNotional,ASK,BID,updatedAt";

// The variables are given to the process, yet the log expects SIMULATION_MODE true and
// TRADING_MODE grid. Without a .env the environment is not read at all, and the key must never
// reach the log.
TEST(Startup, WithoutEnvFileUsesTheBuiltInConfigurationAndNeverShowsSecrets) {
  e2e::TempDir dir;
  // The exchange is unreachable: nothing listens on port 1.
  e2e::Process bot(BotBin(), {}, dir.path(),
                   {{"VELMORA_ROOT", dir.path()},
                    {"BINANCE_API_URL", "http://127.0.0.1:1"},
                    {"BINANCE_API_KEY", "key-that-must-not-show"},
                    {"TRADING_MODE", "triangle"}});
  EXPECT_EQ(RunToEnd(bot), 1) << "the symbol rules could not be loaded";

  std::string err = bot.Stderr();
  EXPECT_NE(err.find("\"level\":\"warn\""), std::string::npos) << err;
  EXPECT_NE(err.find("\"message\":\"Error loading .env file, using defaults\""), std::string::npos) << err;

  std::string log = e2e::ReadFile(dir / "log/velmora.log");
  EXPECT_NE(log.find("Logger initialized"), std::string::npos);
  EXPECT_NE(log.find("\"SIMULATION_MODE\":true"), std::string::npos);
  EXPECT_NE(log.find("\"API_KEY\":\"***\",\"API_SECRET\":\"***\""), std::string::npos);
  EXPECT_NE(log.find("\"TRADING_MODE\":\"grid\""), std::string::npos) << "environment ignored without .env";
  EXPECT_NE(log.find("\"message\":\"MODE: SIMULATION (no real trades will be placed, only logs)\""),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("u001b"), std::string::npos) << "no colour sequence in the file";
  EXPECT_EQ(log.find("key-that-must-not-show"), std::string::npos);
  // Symbol rules could not be loaded: the error ends the run without the closing lines.
  EXPECT_NE(log.find("\"level\":\"error\""), std::string::npos);
  EXPECT_EQ(log.find("Bot is shutting down..."), std::string::npos);
  EXPECT_TRUE(bot.Stdout().find("Error reading USDC pairs:") != std::string::npos) << bot.Stdout();
}

// One bot run: a temporary directory and a local exchange started with the given arguments. The
// extra .env lines are appended after the fixed ones by WriteEnv, which needs the exchange's
// addresses and so must run before the bot starts.
struct ExchangeRun {
  e2e::TempDir dir;
  e2e::LocalExchange exchange;
  std::string env;

  explicit ExchangeRun(std::vector<std::string> args = {}, std::string extraEnv = "")
      : exchange(args), env(extraEnv) {}

  void WriteEnv(const std::string& mode) {
    e2e::WriteFile(dir / ".env", "SIMULATION_MODE=true\n"
                                 "TRADING_MODE=" + mode + "\n"
                                 "BINANCE_API_KEY=test-key-123\n"
                                 "BINANCE_SECRET_KEY=test-secret-456\n"
                                 "BASE_ASSETS=USDC,BTC,ETH,BNB\n"
                                 "BINANCE_API_URL=" + exchange.url() + "\n"
                                 "BINANCE_STREAM_URL=" + exchange.ws_url() + "\n" + env);
  }
};

// Union of the symbols in the seven pair lists, leaving out any name containing PAXG.
std::set<std::string> PairListSymbols(const std::string& dir) {
  std::set<std::string> out;
  for (const char* q : {"usdc", "btc", "eth", "bnb", "doge", "trx", "xrp"}) {
    for (const auto& line : e2e::Lines(e2e::ReadFile(dir + "/pairs_" + std::string(q) + ".txt"))) {
      if (line.find("PAXG") == std::string::npos) out.insert(line);
    }
  }
  return out;
}

TEST(Startup, FillsTheOrderBookFromTheExchangeAndWritesTheSnapshotFile) {
  ExchangeRun run;
  // The mode is compared with its letter case, so Grid matches no mode and the run ends by itself.
  run.WriteEnv("Grid");  // letter case matters: no mode runs
  e2e::Process bot(BotBin(), {}, run.dir.path(), {{"VELMORA_ROOT", run.dir.path()}});
  ASSERT_EQ(RunToEnd(bot), 0);

  // The populator beside the bot wrote the pair lists from the exchange's symbols.
  std::set<std::string> listed = PairListSymbols(run.dir.path());
  ASSERT_FALSE(listed.empty());
  EXPECT_TRUE(listed.count("BTCUSDC"));
  size_t expected = 0;
  // Only listed symbols that the snapshot also prices are counted. If three symbols are listed and
  // two are in the snapshot, the log must say "OrderBook filled with 2 symbols." and the CSV must
  // have 3 rows.
  for (const auto& s : SnapshotSymbols()) expected += listed.count(s);

  std::string log = e2e::ReadFile(run.dir / "log/velmora.log");
  std::string filled = "OrderBook filled with " + std::to_string(expected) + " symbols.";
  size_t at = log.find(filled);
  ASSERT_NE(at, std::string::npos) << log.substr(0, 4000);
  // An unrecognised mode goes straight to the closing lines.
  size_t next = log.find('\n', at) + 1;
  EXPECT_NE(log.find("Bot is shutting down...", next), std::string::npos);
  EXPECT_EQ(log.substr(next).find("Starting"), std::string::npos);
  EXPECT_NE(log.find("See you next time! Velmora ended..."), std::string::npos);
  for (const char* secret : {"test-key-123", "test-secret-456"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }

  std::string csv = e2e::ReadFile(run.dir / "orderbook.csv");
  auto rows = e2e::Lines(csv);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], kHeader);
  EXPECT_EQ(rows.size(), expected + 1);
  bool found = false;
  for (const auto& row : rows) {
    // rfind with position 0 is a prefix test on the row.
    if (row.rfind("BTCUSDC,", 0) != 0) continue;
    found = true;
    // Rule texts exactly as sent: tick 0.01000000, step 0.00001000, market step 0.00000000.
    EXPECT_EQ(row.rfind("BTCUSDC,BTC,USDC,8,8,0.01000000,0.00001000,0.00000000,", 0), 0u) << row;
  }
  EXPECT_TRUE(found);
  struct stat st {};
  ASSERT_EQ(::stat((run.dir / "orderbook.csv").c_str(), &st), 0);
  // Only the permission bits are compared.
  EXPECT_EQ(st.st_mode & 0777, 0644);
}

TEST(Startup, SymbolWithoutMarketLotSizeGetsEmptyMarketColumns) {
  // With --serve-zero-prices the snapshot also serves the delisted symbols at price 0.
  ExchangeRun run({"--serve-zero-prices"});  // BCCBTC is delisted: no price, no route to one
  run.WriteEnv("none");
  // Hand-made pair list in a root of its own; a populator that does nothing.
  e2e::TempDir root;
  // The list lives under VELMORA_ROOT, apart from the bot's working directory. Its CRLF ending
  // must still give BCCBTC, as the "BCCBTC," prefix below shows.
  e2e::WriteFile(root / "pairs_btc.txt", "BCCBTC\r\nETHBTC\n");
  e2e::StandInPopulator(run.dir.path());

  e2e::Process bot(BotBin(), {}, run.dir.path(), {{"VELMORA_ROOT", root.path()}});
  ASSERT_EQ(RunToEnd(bot), 0);
  // The bot has already ended, so the line must be in the file almost at once.
  EXPECT_TRUE(e2e::WaitForFileContains(run.dir / "log/velmora.log", "OrderBook filled with 2 symbols.",
                                       e2e::Deadline(1s)));
  auto rows = e2e::Lines(e2e::ReadFile(run.dir / "orderbook.csv"));
  ASSERT_EQ(rows.size(), 3u);
  bool seen = false;
  for (const auto& row : rows) {
    if (row.rfind("BCCBTC,", 0) != 0) continue;
    seen = true;
    // tickSize,stepSize,<empty market step>,minQty,<empty market min>,maxQty,<empty market max>
    EXPECT_NE(row.find(",,"), std::string::npos) << row;
    auto count = std::count(row.begin(), row.end(), ',');
    // 16 columns give 15 commas even when the three market columns are empty.
    EXPECT_EQ(count, 15) << row;
  }
  EXPECT_TRUE(seen);
  // The populator ran and succeeded: no warning about it.
  EXPECT_EQ(bot.Stderr().find("populator"), std::string::npos) << bot.Stderr();
}

TEST(Startup, FailingSnapshotEndsTheRunWithoutClosingLines) {
  // The book-ticker request answers 500, so no symbol gets a price.
  ExchangeRun run({"--fail-path", "/api/v3/ticker/bookTicker=500"});
  run.WriteEnv("grid");
  e2e::Process bot(BotBin(), {}, run.dir.path(), {{"VELMORA_ROOT", run.dir.path()}});
  ASSERT_EQ(RunToEnd(bot), 1);
  std::string log = e2e::ReadFile(run.dir / "log/velmora.log");
  EXPECT_NE(log.find("OrderBook not filled. Added 0 symbols"), std::string::npos) << log;
  EXPECT_EQ(log.find("Bot is shutting down..."), std::string::npos);
  // The file holds the header only.
  EXPECT_EQ(e2e::ReadFile(run.dir / "orderbook.csv"), std::string(kHeader) + "\n");
}

TEST(Startup, DebugModeShowsColouredConsoleLines) {
  ExchangeRun run({}, "DEBUG_MODE=true\n");
  run.WriteEnv("unknown");
  // NO_COLOR is present but empty, and the coloured lines below are still expected.
  e2e::Process bot(BotBin(), {}, run.dir.path(), {{"VELMORA_ROOT", run.dir.path()}, {"NO_COLOR", ""}});
  ASSERT_EQ(RunToEnd(bot), 0);
  std::string out = bot.Stdout();
  EXPECT_NE(out.find("\x1b[34m[INFO]\x1b[39m\x1b[0m"), std::string::npos) << out;
  EXPECT_NE(out.find("\x1b[32mSIMULATION\x1b[39m"), std::string::npos) << out;
  EXPECT_NE(out.find("Bot is shutting down..."), std::string::npos);
  EXPECT_EQ(out.find("test-secret-456"), std::string::npos);
}

}  // namespace
