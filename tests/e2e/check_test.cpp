// `velmora check` against the local exchange: a good key, a refused key, a misspelt key and an
// unreachable exchange. The bot and the populator agree on the data directory (VELMORA_HOME),
// the check writes nothing and no order is sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>

#include "e2e/small_market.h"
#include "support/harness.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The three-symbol triangle market; the pair lists written into home by the populator, run
// from another working directory with VELMORA_HOME (and no VELMORA_ROOT) as the service runs it.
class CheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto args = e2e::WriteMarket(market, e2e::TriangleMarket());
    args.insert(args.end(), {"--api-key", "chk-key-123", "--api-secret", "chk-secret-456"});
    exchange = std::make_unique<e2e::LocalExchange>(args);
    WriteEnv("");
    e2e::Process populator(POPULATOR_BIN, {}, elsewhere.path(), HomeEnv());
    ASSERT_EQ(populator.Wait(e2e::Deadline(60s)), 0) << populator.Stdout() << populator.Stderr();
    ASSERT_TRUE(fs::exists(home / "pairs_usdc.txt")) << "the populator writes into VELMORA_HOME";
    ASSERT_FALSE(fs::exists(elsewhere / "pairs_usdc.txt"));
  }

  std::map<std::string, std::string> HomeEnv() const { return {{"VELMORA_HOME", home.path()}, {"VELMORA_ROOT", ""}}; }

  // The .env of a simulation in triangle mode with the exchange's key pair; `change` replaces
  // lines ("KEY=" prefix) or adds them.
  void WriteEnv(const std::string& change) {
    std::vector<std::string> lines = {"SIMULATION_MODE=true", "TRADING_MODE=triangle", "WD_ENABLED=true",
                                      "BASE_ASSETS=USDC,BTC,ETH", "BINANCE_API_KEY=chk-key-123",
                                      "BINANCE_SECRET_KEY=chk-secret-456", "BINANCE_API_URL=" + exchange->url(),
                                      "BINANCE_STREAM_URL=" + exchange->ws_url()};
    for (const auto& line : e2e::Lines(change)) {
      bool replaced = false;
      for (auto& l : lines) {
        if (l.substr(0, l.find('=') + 1) == line.substr(0, line.find('=') + 1)) {
          l = line;
          replaced = true;
        }
      }
      if (!replaced) lines.push_back(line);
    }
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    e2e::WriteFile(home / ".env", text);
  }

  struct Outcome {
    int status;
    std::string out;
  };
  Outcome Check() {
    e2e::Process check(VELMORA_BIN, {"check"}, elsewhere.path(), HomeEnv(), elsewhere / "check.out",
                       elsewhere / "check.err");
    int status = check.Wait(e2e::Deadline(120s));
    EXPECT_EQ(check.Stderr(), "") << "the report is on standard output";
    return {status, check.Stdout()};
  }

  // The check left no trace: no log, no journal, no snapshot; no order; the key never shown.
  void ExpectNoTrace(const std::string& out) {
    for (const char* file : {"log", "orderbook.csv"}) {
      EXPECT_FALSE(fs::exists(home / file)) << file;
      EXPECT_FALSE(fs::exists(elsewhere / file)) << file;
    }
    EXPECT_EQ(exchange->Orders(), "[]");
    for (const char* secret : {"chk-key-123", "chk-secret-456", "wrong-secret-789"})
      EXPECT_EQ(out.find(secret), std::string::npos) << secret;
  }

  e2e::TempDir market, home, elsewhere;
  std::unique_ptr<e2e::LocalExchange> exchange;
};

bool Has(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }

TEST_F(CheckTest, AGoodKeyReportsEverythingARunWouldMeetAndPasses) {
  auto [status, out] = Check();
  EXPECT_EQ(status, 0) << out;
  EXPECT_TRUE(Has(out, "directory   " + home.path() + " ")) << out;
  EXPECT_TRUE(Has(out, "(VELMORA_HOME)")) << out;
  EXPECT_TRUE(Has(out, "  SIMULATION_MODE         true ")) << out;
  EXPECT_TRUE(Has(out, "  BINANCE_API_KEY         set ")) << out;
  EXPECT_TRUE(Has(out, "  BINANCE_SECRET_KEY      set ")) << out;
  EXPECT_TRUE(Has(out, "  GRID_STOP_LOSS          0.01 ")) << out;
  EXPECT_TRUE(Has(out, "default")) << out;
  EXPECT_TRUE(Has(out, "file")) << out;
  EXPECT_TRUE(Has(out, "orders      SIMULATION")) << out;
  EXPECT_TRUE(Has(out, "Pair lists (read from " + home.path() + ")")) << out;
  EXPECT_TRUE(Has(out, "pairs_usdc.txt          2 symbols")) << out;
  EXPECT_TRUE(Has(out, "reachable               yes")) << out;
  EXPECT_TRUE(Has(out, "clock offset ")) << out;
  EXPECT_TRUE(Has(out, "API key                 accepted")) << out;
  EXPECT_TRUE(Has(out, "canTrade                yes")) << out;
  EXPECT_TRUE(Has(out, "warning: withdrawals are enabled for this key")) << out;
  EXPECT_TRUE(Has(out, "balance USDC            ")) << out;
  EXPECT_TRUE(Has(out, "triangles               2 found")) << out;  // the cycle in both directions
  EXPECT_TRUE(Has(out, "monitored               3 symbols on 1 combined stream")) << out;
  EXPECT_TRUE(Has(out, "Result: a run would start: simulation in triangle mode")) << out;
  ExpectNoTrace(out);
}

// Each mode says what it would trade: grid mode the USDC symbols it would watch and the streams,
// normal mode each pair it tracks (one the order book lacks is a warning).
TEST_F(CheckTest, EachModeSaysWhatItWouldTrade) {
  struct Case {
    std::string env;
    std::vector<std::string> shown, absent;
  };
  const Case cases[] = {
      {"TRADING_MODE=grid",
       {"What grid mode would trade", "watched                 2 USDC symbols (at most 50)",
        "monitored               3 symbols on 1 combined stream", "Result: a run would start: simulation in grid mode"},
       {"triangles"}},
      {"TRADING_MODE=normal\nTRADING_BASE_ASSET=USDC\nTRADING_QUOTE_ASSETS=BTC,XRP",
       {"What normal mode would trade", "BTCUSDC                 tracked",
        "XRPUSDC                 not in the order book",
        "XRPUSDC is not in the order book: normal mode streams it but never trades it"},
       {"triangles", "monitored", "watched"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env);
    WriteEnv(c.env);
    auto [status, out] = Check();
    EXPECT_EQ(status, 0) << out;
    for (const auto& text : c.shown) EXPECT_TRUE(Has(out, text)) << text << "\n" << out;
    for (const auto& text : c.absent) EXPECT_FALSE(Has(out, text)) << text << "\n" << out;
    ExpectNoTrace(out);
  }
}

TEST_F(CheckTest, ARefusedKeyFailsWithTheExchangesReason) {
  WriteEnv("BINANCE_SECRET_KEY=wrong-secret-789");
  auto [status, out] = Check();
  EXPECT_EQ(status, 1) << out;
  EXPECT_TRUE(Has(out, "API key                 refused by the exchange")) << out;
  EXPECT_TRUE(Has(out, "code=-1022")) << out;
  EXPECT_TRUE(Has(out, "Result: a run would not start")) << out;
  EXPECT_TRUE(Has(out, "  - the exchange refused the API key")) << out;
  EXPECT_FALSE(Has(out, "canTrade")) << out;
  ExpectNoTrace(out);
}

TEST_F(CheckTest, AMisspeltKeyIsNamedWithTheKeyItMeantAndTheBotWarnsAboutItToo) {
  WriteEnv("SIMULATION_MODE=\nSIMULATON_MODE=true");  // the real key left empty, the meant one misspelt
  auto [status, out] = Check();
  EXPECT_TRUE(Has(out, "warning: SIMULATON_MODE: did you mean SIMULATION_MODE?")) << out;
  EXPECT_TRUE(Has(out, "orders      LIVE TRADING")) << out;
  EXPECT_TRUE(Has(out, "file (empty)")) << out;
  EXPECT_TRUE(Has(out, "trades live")) << out;
  EXPECT_EQ(status, 0) << "a live run would start: the check says so and passes\n" << out;
  ExpectNoTrace(out);

  // The bot itself warns at start, once, before anything trades (the exchange unreachable here).
  WriteEnv("SIMULATION_MODE=true\nSIMULATON_MODE=true\nTRADING_MODE=grid\nBINANCE_API_URL=http://127.0.0.1:1");
  e2e::StandInPopulator(home.path());
  e2e::Process bot(VELMORA_BIN, {}, elsewhere.path(), HomeEnv());
  EXPECT_EQ(bot.Wait(e2e::Deadline(60s)), 1);
  const std::string err = bot.Stderr();
  EXPECT_EQ(e2e::Count(err, "Unknown keys in .env, not read: SIMULATON_MODE (did you mean SIMULATION_MODE?)"), 1)
      << err;
  EXPECT_TRUE(fs::exists(home / "log/velmora.log")) << "the bot too runs in VELMORA_HOME";
}

TEST_F(CheckTest, TheSettingsTheBotRefusesAtStartAreReasonsToo) {
  WriteEnv("SIMULATION_MODE=maybe\nBINANCE_API_KEY=\"chk-key-123\\r\"");  // a pasted CR after the key
  auto [status, out] = Check();
  EXPECT_EQ(status, 1) << out;
  EXPECT_TRUE(Has(out, "  - BINANCE_API_KEY holds a control character (byte 0x0d at position 12)")) << out;
  EXPECT_TRUE(Has(out, "  - SIMULATION_MODE is \"maybe\": it must be true or false")) << out;
  ExpectNoTrace(out);
}

TEST_F(CheckTest, AnUnreachableExchangeFailsAndAsksNothingMore) {
  WriteEnv("BINANCE_API_URL=http://127.0.0.1:1");
  auto [status, out] = Check();
  EXPECT_EQ(status, 1) << out;
  EXPECT_TRUE(Has(out, "Exchange http://127.0.0.1:1")) << out;
  EXPECT_TRUE(Has(out, "reachable               no")) << out;
  EXPECT_TRUE(Has(out, "  - the exchange at http://127.0.0.1:1 cannot be reached")) << out;
  EXPECT_FALSE(Has(out, "  API key   ")) << out;
  EXPECT_FALSE(Has(out, "triangles")) << out;
  ExpectNoTrace(out);
}

}  // namespace
