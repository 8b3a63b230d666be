// The populator program run for real against the local exchange.
#include <gtest/gtest.h>

#include <sstream>

#include "support/harness.h"

namespace {

using namespace std::chrono_literals;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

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
  std::vector<std::string> File(const std::string& name) { return Lines(e2e::ReadFile(dir / name)); }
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

TEST(PopulatorFailures, ExchangeDownLeavesEmptyFilesAndExitsZero) {
  PopulatorRun run;
  run.Run("BASE_ASSETS=USDC,BTC\n", "http://127.0.0.1:1");
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("Error fetching tickers: "), std::string::npos) << run.out;
  EXPECT_TRUE(run.File("pairs_usdc.txt").empty());
  EXPECT_TRUE(run.File("pairs_btc.txt").empty());
}

TEST(PopulatorFailures, MissingEnvFileStopsWithNonZeroStatus) {
  PopulatorRun run;
  run.Run(nullptr, "http://127.0.0.1:1");
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find("Error loading .env file"), std::string::npos) << run.err;
  EXPECT_TRUE(run.Exists("pairs_eth.txt"));
}

}  // namespace
