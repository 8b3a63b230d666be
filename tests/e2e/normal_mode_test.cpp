// Normal (momentum) mode end to end: the real bot against the local exchange, one single
// stream per tracked pair, a rising ask opening a position and a bid at the target closing it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/harness.h"

namespace {

using namespace std::chrono_literals;

class NormalModeE2E : public ::testing::Test {
 protected:
  // Runs the bot in normal mode over BTC, BNB and ETH against USDC, raises BTCUSDC's ask by
  // 150 every cycle until it is bought, then lifts the bid past the 2 % target and waits for
  // the close; stops the bot with SIGINT.
  void RunNormal(bool simulation) {
    ex_.emplace(std::vector<std::string>{"--api-key", "normal-key", "--api-secret", "normal-secret", "--fee-in-bnb"});
    ASSERT_TRUE(ex_->SetBalances(R"({"USDC":"1000","BNB":"1"})"));
    ASSERT_TRUE(ex_->PushTickers("[" + e2e::Ticker("BTCUSDC", "59990", "60000") + "," + e2e::Ticker("BNBUSDC", "599", "600") +
                                 "," + e2e::Ticker("ETHUSDC", "2999", "3000") + "]"));

    e2e::StandInPopulator(dir_.path());
    e2e::WriteFile(dir_ / "pairs_usdc.txt", "BTCUSDC\nBNBUSDC\nETHUSDC\n");
    e2e::WriteFile(dir_ / ".env", "BINANCE_API_KEY=normal-key\nBINANCE_SECRET_KEY=normal-secret\n"
                                  "BINANCE_API_URL=" + ex_->url() + "\nBINANCE_STREAM_URL=" + ex_->ws_url() +
                                  "\nTRADING_MODE=normal\nSIMULATION_MODE=" + (simulation ? "true" : "false") +
                                  "\nTRADING_QUOTE_ASSETS=BTC,BNB,ETH\nTRADING_BASE_ASSET=USDC\n"
                                  "TRADING_MIN_PROFIT=0.01\nTRADING_PROFIT_TARGET=0.02\nTRADING_STOP_LOSS=0.5\n"
                                  "TRADING_USD_AMOUNT=15\nTRADING_MAX_POSITIONS=5\nTRADING_MAX_HOLD_TIME=30\n"
                                  "BASE_ASSETS=USDC\n");

    bot_.emplace(VELMORA_BIN, std::vector<std::string>{}, dir_.path(),
                 std::map<std::string, std::string>{{"VELMORA_ROOT", dir_.path()}});
    const std::string log = dir_ / "log/velmora.log";
    const std::string journal = dir_ / "log/simulated-trades.log";
    ASSERT_TRUE(e2e::WaitForFileContains(log, "Normal trading bot is running...", e2e::Deadline(30s)))
        << e2e::ReadFile(log) << bot_->Stderr();
    for (const char* name : {"btcusdc@bookTicker", "bnbusdc@bookTicker", "ethusdc@bookTicker"}) {
      ASSERT_TRUE(ex_->WaitForStream(name, e2e::Deadline(20s))) << name << " " << ex_->Streams();
    }
    streams_ = ex_->Streams();

    // One higher ask after each cycle until the position opens.
    const std::string cycleLine = "Updated price history for 3 symbols";
    int ask = 60000;
    for (int cycle = 1; cycle <= 20; ++cycle) {
      ASSERT_TRUE(e2e::WaitUntil([&] { return e2e::Count(e2e::ReadFile(log), cycleLine) >= cycle; }, e2e::Deadline(20s)))
          << e2e::ReadFile(log);
      if (e2e::ReadFile(journal).find("OPEN_POSITION") != std::string::npos) break;
      ask += 150;
      ASSERT_TRUE(ex_->PushTickers("[" + e2e::Ticker("BTCUSDC", std::to_string(ask - 10), std::to_string(ask)) + "]"));
    }
    ASSERT_TRUE(e2e::WaitForFileContains(journal, "OPEN_POSITION", e2e::Deadline(20s))) << e2e::ReadFile(log);
    std::string j = e2e::ReadFile(journal);
    EXPECT_NE(j.find(R"("action":"OPEN_POSITION","symbol":"BTCUSDC")"), std::string::npos) << j;

    // Four flat cycles, so that the rise no longer signals an entry, then the bid 3 % above
    // the last ask: past the 2 % target, closed without buying again.
    const int opened = e2e::Count(e2e::ReadFile(log), cycleLine);
    ASSERT_TRUE(e2e::WaitUntil([&] { return e2e::Count(e2e::ReadFile(log), cycleLine) >= opened + 4; },
                               e2e::Deadline(40s)));
    const int bid = ask * 103 / 100;
    ASSERT_TRUE(ex_->PushTickers("[" + e2e::Ticker("BTCUSDC", std::to_string(bid), std::to_string(bid + 10)) + "]"));
    ASSERT_TRUE(e2e::WaitForFileContains(journal, "CLOSE_POSITION", e2e::Deadline(30s))) << e2e::ReadFile(log);
    j = e2e::ReadFile(journal);
    EXPECT_NE(j.find(R"("action":"CLOSE_POSITION","symbol":"BTCUSDC")"), std::string::npos) << j;
    EXPECT_NE(j.find(R"("reason":"PROFIT_TARGET")"), std::string::npos) << j;
    EXPECT_EQ(e2e::Count(j, "OPEN_POSITION"), 1) << j;

    bot_->Signal(SIGINT);
    EXPECT_EQ(bot_->Wait(e2e::Deadline(20s)), 0);
    logText_ = e2e::ReadFile(log);
  }

  e2e::TempDir dir_;
  std::optional<e2e::LocalExchange> ex_;
  std::optional<e2e::Process> bot_;
  std::string logText_;
  std::string streams_;
};

TEST_F(NormalModeE2E, SimulationTradesOnSingleStreamsWithoutSendingOrders) {
  RunNormal(true);
  // Three single (not combined) streams, one per tracked pair.
  EXPECT_EQ(e2e::Count(streams_, "\"combined\":false"), 3) << streams_;
  EXPECT_EQ(e2e::Count(streams_, "\"combined\":true"), 0) << streams_;
  for (const char* symbol : {"BTCUSDC", "BNBUSDC", "ETHUSDC"}) {
    EXPECT_EQ(e2e::Count(logText_, std::string("Starting websocket stream for ") + symbol + "."), 1) << symbol;
  }
  EXPECT_EQ(ex_->Orders(), "[]");
  EXPECT_NE(logText_.find("Would execute buy order for BTCUSDC: 0.00024"), std::string::npos);
}

TEST_F(NormalModeE2E, LiveSendsOneBuyAndOneSellAtTheSymbolsPrecision) {
  RunNormal(false);
  std::string orders = ex_->Orders();
  // Each record repeats side and quantity among its params; count the records by status.
  EXPECT_EQ(e2e::Count(orders, R"("status":)"), 2) << orders;
  // 15 USDC at about 61,000 is 0.000245...: cut to the 0.00001 step, sent in plain text.
  EXPECT_EQ(e2e::Count(orders, R"("side":"BUY","type":"MARKET","quantity":"0.00024","status":"FILLED")"), 1) << orders;
  EXPECT_EQ(e2e::Count(orders, R"("side":"SELL","type":"MARKET","quantity":"0.00024","status":"FILLED")"), 1) << orders;
  EXPECT_EQ(logText_.find("Failed to"), std::string::npos);
}

}  // namespace
