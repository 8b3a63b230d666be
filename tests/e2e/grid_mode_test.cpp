// Grid mode end to end: the real bot against the local exchange, prices pushed through
// its book-ticker streams, a position opened on a rise and closed at the profit target.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/harness.h"

namespace {

using namespace std::chrono_literals;

class GridModeE2E : public ::testing::Test {
 protected:
  // Runs the bot in grid mode over BTCUSDC and ETHUSDC until BTCUSDC has been bought on a
  // 5 % rise (entry change 3 %) and sold past the 2 % target, then stops it with SIGINT.
  void RunGrid(bool simulation) {
    ex_.emplace(std::vector<std::string>{"--api-key", "grid-key", "--api-secret", "grid-secret"});
    ASSERT_TRUE(ex_->SetBalances(R"({"USDC":"1000"})"));
    ASSERT_TRUE(ex_->PushTickers("[" + e2e::Ticker("BTCUSDC", "59999", "60001") + "," +
                                 e2e::Ticker("ETHUSDC", "2999", "3001") + "]"));

    // The pair lists are ours: a stand-in populator leaves them as written.
    e2e::StandInPopulator(dir_.path());
    e2e::WriteFile(dir_ / "pairs_usdc.txt", "BTCUSDC\nETHUSDC\n");
    e2e::WriteFile(dir_ / ".env", "BINANCE_API_KEY=grid-key\nBINANCE_SECRET_KEY=grid-secret\n"
                                  "BINANCE_API_URL=" + ex_->url() + "\nBINANCE_STREAM_URL=" + ex_->ws_url() +
                                  "\nTRADING_MODE=grid\nSIMULATION_MODE=" + (simulation ? "true" : "false") +
                                  "\nGRID_CHECK_INTERVAL=1\nGRID_MIN_PRICE_CHANGE=0.03\nGRID_PROFIT_TARGET=0.02\n"
                                  "GRID_STOP_LOSS=0.5\nGRID_MAX_POSITIONS=5\nORDER_USDC_AMOUNT=15\n"
                                  "BASE_ASSETS=USDC\n");

    bot_.emplace(VELMORA_BIN, std::vector<std::string>{}, dir_.path(),
                 std::map<std::string, std::string>{{"VELMORA_ROOT", dir_.path()}});
    const std::string log = dir_ / "log/velmora.log";
    const std::string journal = dir_ / "log/simulated-trades.log";
    ASSERT_TRUE(e2e::WaitForFileContains(log, "Monitoring 2 symbols for trading opportunities", e2e::Deadline(30s)))
        << e2e::ReadFile(log) << bot_->Stderr();
    ASSERT_TRUE(ex_->WaitForStream("btcusdc@bookTicker", e2e::Deadline(20s)));
    // At least one sample at the old price before the rise.
    ASSERT_TRUE(e2e::WaitForFileContains(log, "Grid Trading Status: No open positions", e2e::Deadline(20s)));
    ASSERT_TRUE(ex_->PushTickers("[" + e2e::Ticker("BTCUSDC", "62999", "63001") + "]"));

    ASSERT_TRUE(e2e::WaitForFileContains(journal, "Position opened", e2e::Deadline(30s))) << e2e::ReadFile(log);
    std::string j = e2e::ReadFile(journal);
    // A simulation opens at the mid; a live position at what its buy paid (the ask).
    const std::string bought = simulation ? "63000" : "63001";
    EXPECT_NE(j.find(R"("action":"BUY","symbol":"BTCUSDC","price":)" + bought + ","), std::string::npos) << j;
    EXPECT_EQ(j.find("ETHUSDC"), std::string::npos) << j;

    // Five more samples at the new price, so that the closing rise (2.5 %: past the target,
    // short of the 3 % entry change) cannot reopen the position at once.
    ASSERT_TRUE(e2e::WaitUntil([&] { return e2e::Count(e2e::ReadFile(log), "Grid Trading Status: 1 open positions") >= 5; },
                               e2e::Deadline(30s)));
    ASSERT_TRUE(ex_->PushTickers("[" + e2e::Ticker("BTCUSDC", "64574", "64576") + "]"));
    ASSERT_TRUE(e2e::WaitForFileContains(journal, "Position closed", e2e::Deadline(30s))) << e2e::ReadFile(log);
    j = e2e::ReadFile(journal);
    const std::string sold = simulation ? "64575" : "64574";  // live: the sale's price, the bid
    EXPECT_NE(j.find(R"("action":"SELL","symbol":"BTCUSDC","price":)" + sold + ","), std::string::npos) << j;
    EXPECT_NE(j.find(R"("reason":"PROFIT")"), std::string::npos) << j;
    // One more cycle after the close: nothing is reopened.
    int idle = e2e::Count(e2e::ReadFile(log), "Grid Trading Status: No open positions");
    ASSERT_TRUE(e2e::WaitUntil(
        [&] { return e2e::Count(e2e::ReadFile(log), "Grid Trading Status: No open positions") > idle; }, e2e::Deadline(30s)));
    j = e2e::ReadFile(journal);
    EXPECT_EQ(e2e::Count(j, "\"action\":\"BUY\""), 1) << j;
    EXPECT_EQ(e2e::Count(j, "\"action\":\"SELL\""), 1) << j;

    bot_->Signal(SIGINT);
    EXPECT_EQ(bot_->Wait(e2e::Deadline(20s)), 0);
    logText_ = e2e::ReadFile(log);
  }

  e2e::TempDir dir_;
  std::optional<e2e::LocalExchange> ex_;
  std::optional<e2e::Process> bot_;
  std::string logText_;
};

TEST_F(GridModeE2E, SimulationOpensAndClosesWithoutSendingOrders) {
  RunGrid(true);
  EXPECT_EQ(ex_->Orders(), "[]");
  EXPECT_NE(logText_.find("Opened position: BTCUSDC at 63000.000000 USDC"), std::string::npos);
  EXPECT_NE(logText_.find("Closed position: BTCUSDC at 64575.000000 USDC"), std::string::npos);
}

TEST_F(GridModeE2E, LiveSendsOneBuyAndOneSellInLotSteps) {
  RunGrid(false);
  std::string orders = ex_->Orders();
  // 15 / 63000 = 0.000238..., cut to the 0.00001 step. The commission was taken in BTC, so
  // the sell is what the account received (0.00023 less 0.1 %), cut to the step.
  EXPECT_EQ(e2e::Count(orders, R"("status":)"), 2) << orders;
  EXPECT_EQ(e2e::Count(orders, R"("side":"BUY","type":"MARKET","quantity":"0.00023","status":"FILLED")"), 1) << orders;
  EXPECT_EQ(e2e::Count(orders, R"("side":"SELL","type":"MARKET","quantity":"0.00022","status":"FILLED")"), 1) << orders;
  EXPECT_EQ(logText_.find("Failed to execute"), std::string::npos);
  // The close counts what the sale brought less its fee (0.00022 at 64574, less 0.1 %) against
  // what the buy cost (0.00023 at 63001): the 0.00000977 BTC below the lot step stays in the
  // account, and at this size a 2.5 % rise loses money.
  const std::string j = e2e::ReadFile(dir_ / "log/simulated-trades.log");
  EXPECT_NE(j.find(R"("amount":14.49023,)"), std::string::npos) << j;
  EXPECT_NE(j.find(R"("profit_loss_usdc":-0.298156)"), std::string::npos) << j;
}

}  // namespace
