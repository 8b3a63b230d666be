// The populator program run for real against the local exchange.
#include <gtest/gtest.h>

#include "support/harness.h"

namespace {

using namespace std::chrono_literals;

struct PopulatorRun {
  e2e::TempDir dir;
  int status = -1;
  std::string out;
  std::string err;

  // Runs the populator with this .env text (nullptr: no .env at all).
  void Run(const char* envText, const std::string& apiURL) {
    if (envText) e2e::WriteFile(dir / ".env", envText);
    e2e::Process p(POPULATOR_BIN, {}, dir.path(), {{"BINANCE_API_URL", apiURL}});
    status = p.Wait(e2e::Deadline(60s));
    out = p.Stdout();
    err = p.Stderr();
  }
  std::vector<std::string> File(const std::string& name) { return e2e::Lines(e2e::ReadFile(dir / name)); }
  bool Exists(const std::string& name) { return std::filesystem::exists(dir / name); }
};

class Populator : public ::testing::Test {
 protected:
  // The shipped snapshot as it is, delisted symbols at price 0 included.
  static void SetUpTestSuite() { exchange_ = new e2e::LocalExchange({"--serve-zero-prices"}); }
  static void TearDownTestSuite() {
    delete exchange_;
    exchange_ = nullptr;
  }
  static e2e::LocalExchange* exchange_;
};
e2e::LocalExchange* Populator::exchange_ = nullptr;

TEST_F(Populator, WritesTradingSymbolsPerAssetInExchangeOrder) {
  PopulatorRun run;
  run.Run("BASE_ASSETS=USDC,BTC\n", exchange_->url());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(run.out.empty()) << run.out;

  auto usdc = run.File("pairs_usdc.txt");
  EXPECT_EQ(usdc, (std::vector<std::string>{"BNBUSDC", "BTCUSDC", "ETHUSDC"}));
  auto btc = run.File("pairs_btc.txt");
  EXPECT_FALSE(btc.empty());
  for (const auto& s : btc) {
    EXPECT_EQ(s.substr(s.size() - 3), "BTC");
    EXPECT_EQ(s.find("PAXG"), std::string::npos);
  }
  // BREAK symbols (BCCBTC among them) are not written; trading ones are.
  EXPECT_EQ(std::count(btc.begin(), btc.end(), "BCCBTC"), 0);
  EXPECT_EQ(std::count(btc.begin(), btc.end(), "ETHBTC"), 1);
  EXPECT_EQ(std::count(btc.begin(), btc.end(), "PAXGBTC"), 0);
  // pairs_eth.txt is always created, here left empty.
  EXPECT_TRUE(run.Exists("pairs_eth.txt"));
  EXPECT_TRUE(run.File("pairs_eth.txt").empty());
}

TEST_F(Populator, EdgeCasesOfTheAssetList) {
  {
    PopulatorRun run;  // lower case matches nothing
    run.Run("BASE_ASSETS=usdc\n", exchange_->url());
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.Exists("pairs_usdc.txt"));
    EXPECT_TRUE(run.File("pairs_usdc.txt").empty());
  }
  {
    PopulatorRun run;  // empty: one empty asset, every trading symbol without PAXG
    run.Run("BASE_ASSETS=\n", exchange_->url());
    EXPECT_EQ(run.status, 0);
    auto all = run.File("pairs_.txt");
    // 1,340 trading symbols in the shipped snapshot, 5 of them with PAXG in the name.
    EXPECT_EQ(all.size(), 1335u);
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [](const std::string& s) { return s.find("PAXG") != std::string::npos; }),
              0);
  }
}

// The lists of the last good run, which a failed run must leave as they are.
void WriteOldLists(PopulatorRun& run) {
  e2e::WriteFile(run.dir / "pairs_usdc.txt", "BTCUSDC\nETHUSDC\n");
  e2e::WriteFile(run.dir / "pairs_eth.txt", "BNBETH\n");
}

void ExpectOldLists(PopulatorRun& run) {
  EXPECT_EQ(run.File("pairs_usdc.txt"), (std::vector<std::string>{"BTCUSDC", "ETHUSDC"}));
  EXPECT_EQ(run.File("pairs_eth.txt"), (std::vector<std::string>{"BNBETH"}));
  EXPECT_FALSE(run.Exists("pairs_btc.txt"));
  for (const auto& e : std::filesystem::directory_iterator(run.dir.path()))
    EXPECT_NE(e.path().filename().string().rfind(".pairs_", 0), 0u) << "temporary file left: " << e.path();
}

TEST(PopulatorFailures, ExchangeDownKeepsTheListsAndExitsNonZero) {
  PopulatorRun run;
  WriteOldLists(run);
  run.Run("BASE_ASSETS=USDC,BTC\n", "http://127.0.0.1:1");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("Error fetching tickers: "), std::string::npos) << run.out;
  ExpectOldLists(run);
}

TEST(PopulatorFailures, MissingEnvFileStopsWithNonZeroStatus) {
  PopulatorRun run;
  WriteOldLists(run);
  run.Run(nullptr, "http://127.0.0.1:1");
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find("Error loading .env file"), std::string::npos) << run.err;
  ExpectOldLists(run);
}

// A run that succeeds replaces each list whole, keeping the permissions of the file it replaces.
TEST_F(Populator, ReplacesListsWholeKeepingTheirPermissions) {
  PopulatorRun run;
  WriteOldLists(run);
  std::filesystem::permissions(run.dir / "pairs_usdc.txt", std::filesystem::perms(0600));
  run.Run("BASE_ASSETS=USDC,usdc\n", exchange_->url());  // two assets, one file
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.File("pairs_usdc.txt"), (std::vector<std::string>{"BNBUSDC", "BTCUSDC", "ETHUSDC"}));
  EXPECT_TRUE(run.File("pairs_eth.txt").empty()) << "emptied: ETH is not among the assets";
  EXPECT_EQ(std::filesystem::status(run.dir / "pairs_usdc.txt").permissions(), std::filesystem::perms(0600));
}

}  // namespace
