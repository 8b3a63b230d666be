// Live grid and normal modes end to end: coins bought stay under the bot's management across a
// kill -9 (the state file), refused sells, and a stream that stays down.
#include <gtest/gtest.h>

#include <chrono>

#include "support/harness.h"

namespace {

using namespace std::chrono_literals;

class HeldPositionsE2E : public ::testing::Test {
 protected:
  void StartExchange(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--api-key",       "held-key",
                                  "--api-secret",    "held-secret",
                                  "--exchange-info", e2e::DataFile("exchangeinfo.json"),
                                  "--book-ticker",   e2e::DataFile("bookticker.json")};
    args.insert(args.end(), extra.begin(), extra.end());
    ex_.emplace(args);
  }

  // .env for a live run in the mode; the pair list holds BTCUSDC, BNBUSDC and ETHUSDC.
  void WriteEnv(const std::string& mode, const std::string& extra = "") {
    e2e::StandInPopulator(dir_.path());
    e2e::WriteFile(dir_ / "pairs_usdc.txt", "BTCUSDC\nBNBUSDC\nETHUSDC\n");
    e2e::WriteFile(dir_ / ".env",
                   "BINANCE_API_KEY=held-key\nBINANCE_SECRET_KEY=held-secret\nBINANCE_API_URL=" + ex_->url() +
                       "\nBINANCE_STREAM_URL=" + ex_->ws_url() + "\nTRADING_MODE=" + mode +
                       "\nSIMULATION_MODE=false\nBASE_ASSETS=USDC\nORDER_USDC_AMOUNT=15\n"
                       "GRID_CHECK_INTERVAL=1\nGRID_MIN_PRICE_CHANGE=0.03\nGRID_PROFIT_TARGET=0.02\n"
                       "GRID_STOP_LOSS=0.5\nGRID_MAX_POSITIONS=5\n"
                       "TRADING_QUOTE_ASSETS=BTC,BNB,ETH\nTRADING_BASE_ASSET=USDC\nTRADING_MIN_PROFIT=0.01\n"
                       "TRADING_PROFIT_TARGET=0.02\nTRADING_STOP_LOSS=0.5\nTRADING_USD_AMOUNT=15\n"
                       "TRADING_MAX_POSITIONS=5\nTRADING_MAX_HOLD_TIME=30\n" +
                       extra);
  }

  void StartBot() {
    bot_.emplace(VELMORA_BIN, std::vector<std::string>{}, dir_.path(),
                 std::map<std::string, std::string>{{"VELMORA_ROOT", dir_.path()}});
  }

  std::string Log() const { return e2e::ReadFile(dir_ / "log/velmora.log"); }
  std::string Journal() const { return e2e::ReadFile(dir_ / "log/simulated-trades.log"); }
  std::string State() const { return e2e::ReadFile(dir_ / "log/state.json"); }
  bool LogHas(const std::string& text, std::chrono::seconds within = 60s) const {
    return e2e::WaitForFileContains(dir_ / "log/velmora.log", text, e2e::Deadline(within));
  }
  bool JournalHas(const std::string& text) const {
    return e2e::WaitForFileContains(dir_ / "log/simulated-trades.log", text, e2e::Deadline(60s));
  }
  int Orders(const std::string& side, const std::string& status) {
    int n = 0;
    for (const auto& o : ex_->OrderRecords()) n += o.side == side && o.status == status;
    return n;
  }

  // Grid mode, live: BTCUSDC bought on a 5 % rise at 63000 and written to the state file.
  void OpenGridPosition() {
    ASSERT_TRUE(ex_->SetBalances(R"({"USDC":"1000"})"));
    ASSERT_TRUE(ex_->PushTickers("[" + e2e::Ticker("BTCUSDC", "59999", "60001") + "]"));
    WriteEnv("grid");
    StartBot();
    ASSERT_TRUE(LogHas("Grid trading bot is running...")) << Log() << bot_->Stderr();
    ASSERT_TRUE(ex_->WaitForStream("btcusdc@bookTicker", e2e::Deadline(30s)));
    ASSERT_TRUE(LogHas("Grid Trading Status: No open positions"));
    ASSERT_TRUE(ex_->PushTickers("[" + e2e::Ticker("BTCUSDC", "62999", "63001") + "]"));
    ASSERT_TRUE(JournalHas("Position opened")) << Log();
    ASSERT_TRUE(e2e::WaitUntil([&] { return State().find(R"("mode":"grid","symbol":"BTCUSDC")") != std::string::npos; },
                               e2e::Deadline(30s)))
        << State();
  }

  void KillAndRestart() {
    bot_->Signal(SIGKILL);
    ASSERT_EQ(bot_->Wait(e2e::Deadline(30s)), 128 + SIGKILL);
    StartBot();
  }

  void StopBot() {
    bot_->Signal(SIGINT);
    EXPECT_EQ(bot_->Wait(e2e::Deadline(30s)), 0);
  }

  e2e::TempDir dir_;
  std::optional<e2e::LocalExchange> ex_;
  std::optional<e2e::Process> bot_;
};

// kill -9 with a grid position open: the next start takes it back from the state file and sells
// it at its target. One buy, one sell, no order sent twice, and the state file ends empty.
TEST_F(HeldPositionsE2E, GridPositionSurvivesKillAndIsSoldAtItsTarget) {
  StartExchange();
  OpenGridPosition();
  KillAndRestart();
  ASSERT_TRUE(LogHas("Position BTCUSDC resumed from the state file")) << Log();
  ASSERT_TRUE(LogHas("Grid trading bot is running..."));
  ASSERT_TRUE(ex_->WaitForStream("btcusdc@bookTicker", e2e::Deadline(30s)));
  ASSERT_TRUE(LogHas("Grid Trading Status: 1 open positions"));
  ASSERT_TRUE(ex_->PushTickers("[" + e2e::Ticker("BTCUSDC", "64574", "64576") + "]"));
  ASSERT_TRUE(JournalHas("Position closed")) << Log();
  std::string j = Journal();
  EXPECT_NE(j.find(R"("action":"SELL","symbol":"BTCUSDC","price":64574,)"), std::string::npos) << j;  // the bid
  EXPECT_NE(j.find(R"("reason":"PROFIT")"), std::string::npos) << j;
  EXPECT_EQ(Orders("BUY", "FILLED"), 1) << ex_->Orders();
  EXPECT_EQ(Orders("SELL", "FILLED"), 1) << ex_->Orders();
  EXPECT_TRUE(ex_->ClientOrderIdsSentTwice().empty());
  EXPECT_TRUE(e2e::WaitUntil([&] { return State().find(R"("positions":[])") != std::string::npos; },
                             e2e::Deadline(10s)))
      << State();
  StopBot();
}

// The same in normal mode: a position opened on a rising ask, the bot killed, the position
// resumed on restart and sold at its target.
TEST_F(HeldPositionsE2E, NormalPositionSurvivesKillAndIsSoldAtItsTarget) {
  StartExchange({"--fee-in-bnb"});
  ASSERT_TRUE(ex_->SetBalances(R"({"USDC":"1000","BNB":"1"})"));
  ASSERT_TRUE(ex_->PushTickers("[" + e2e::Ticker("BTCUSDC", "59990", "60000") + "," +
                               e2e::Ticker("BNBUSDC", "599", "600") + "," + e2e::Ticker("ETHUSDC", "2999", "3000") +
                               "]"));
  WriteEnv("normal");
  StartBot();
  ASSERT_TRUE(LogHas("Normal trading bot is running...")) << Log() << bot_->Stderr();
  ASSERT_TRUE(ex_->WaitForStream("btcusdc@bookTicker", e2e::Deadline(30s)));
  // One higher ask after each cycle until the position opens.
  const std::string cycleLine = "Updated price history for 3 symbols";
  int ask = 60000;
  for (int cycle = 1; cycle <= 20 && Journal().find("OPEN_POSITION") == std::string::npos; ++cycle) {
    ASSERT_TRUE(e2e::WaitUntil([&] { return e2e::Count(Log(), cycleLine) >= cycle; }, e2e::Deadline(30s))) << Log();
    ask += 150;
    ASSERT_TRUE(ex_->PushTickers("[" + e2e::Ticker("BTCUSDC", std::to_string(ask - 10), std::to_string(ask)) + "]"));
  }
  ASSERT_TRUE(JournalHas("OPEN_POSITION")) << Log();
  ASSERT_TRUE(e2e::WaitUntil(
      [&] { return State().find(R"("mode":"normal","symbol":"BTCUSDC")") != std::string::npos; }, e2e::Deadline(30s)))
      << State();

  KillAndRestart();
  ASSERT_TRUE(LogHas("Position BTCUSDC resumed from the state file")) << Log();
  ASSERT_TRUE(LogHas("Normal trading bot is running..."));
  ASSERT_TRUE(ex_->WaitForStream("btcusdc@bookTicker", e2e::Deadline(30s)));
  const int bid = ask * 103 / 100;
  ASSERT_TRUE(ex_->PushTickers("[" + e2e::Ticker("BTCUSDC", std::to_string(bid), std::to_string(bid + 10)) + "]"));
  ASSERT_TRUE(JournalHas("CLOSE_POSITION")) << Log();
  EXPECT_NE(Journal().find(R"("reason":"PROFIT_TARGET")"), std::string::npos) << Journal();
  EXPECT_EQ(Orders("BUY", "FILLED"), 1) << ex_->Orders();
  EXPECT_EQ(Orders("SELL", "FILLED"), 1) << ex_->Orders();
  EXPECT_TRUE(ex_->ClientOrderIdsSentTwice().empty());
  EXPECT_TRUE(e2e::WaitUntil([&] { return State().find(R"("positions":[])") != std::string::npos; },
                             e2e::Deadline(10s)))
      << State();
  StopBot();
}

// A sell the exchange refuses twice: the position stays open, each refusal is logged at error
// level with the exchange's error, and the third attempt (after the back-off) sells it.
TEST_F(HeldPositionsE2E, SellRefusedTwiceIsRetriedUntilSold) {
  StartExchange();
  OpenGridPosition();
  ASSERT_TRUE(ex_->SetFaults(R"({"fail-path":"/api/v3/order=400","fail-path-count":2})"));
  ASSERT_TRUE(ex_->PushTickers("[" + e2e::Ticker("BTCUSDC", "64574", "64576") + "]"));
  ASSERT_TRUE(JournalHas("Position closed")) << Log();
  EXPECT_EQ(Orders("SELL", "HTTP 400"), 2) << ex_->Orders();
  EXPECT_EQ(Orders("SELL", "FILLED"), 1) << ex_->Orders();
  int errors = 0;
  for (const auto& line : e2e::Lines(Log()))
    errors += line.find(R"({"level":"error")") == 0 &&
              line.find("Failed to execute sell order for BTCUSDC: ") != std::string::npos &&
              line.find("code=-1000, msg=Request refused. (HTTP 400)") != std::string::npos;
  EXPECT_EQ(errors, 2) << Log();
  EXPECT_EQ(e2e::Count(Journal(), "Position closed"), 1);
  StopBot();
}

// A position held while its stream goes down and stays down (STREAM_RECONNECT=false), with no
// REST price either: past its holding time it is still sold, at the sale's price.
TEST_F(HeldPositionsE2E, TimeoutSellsWhileTheStreamStaysDown) {
  // The first sells are refused, so that the one that succeeds comes after the stream is down.
  StartExchange({"--fail-path", "/api/v3/order=400"});
  ASSERT_TRUE(ex_->SetBalances(R"({"USDC":"1000","BTC":"0.00025"})"));
  ASSERT_TRUE(ex_->PushTickers("[" + e2e::Ticker("BTCUSDC", "59999", "60001") + "]"));
  const auto entered = std::chrono::system_clock::now() - 2h;
  const long long entryNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(entered.time_since_epoch()).count();
  std::filesystem::create_directories(dir_ / "log");
  e2e::WriteFile(dir_ / "log/state.json",
                 R"({"version":1,"positions":[{"mode":"grid","symbol":"BTCUSDC","base":"BTC","quote":"USDC",)"
                 R"("entry_price":"60000","quantity":"0.00025","sell_quantity":"","entry_time_ns":)" +
                     std::to_string(entryNs) +
                     R"(,"max_hold_ns":1800000000000,"target_profit":0.02,"stop_loss":0.5,"pending_sell":""}],)"
                     R"("unknown_orders":[],"stranded":[]})");
  WriteEnv("grid", "STREAM_RECONNECT=false\n");
  StartBot();
  ASSERT_TRUE(LogHas("Position BTCUSDC resumed from the state file")) << Log() << bot_->Stderr();
  ASSERT_TRUE(LogHas("Failed to execute sell order for BTCUSDC")) << Log();

  ASSERT_TRUE(ex_->SetFaults(R"({"close-streams":true,"fail-path":"/api/v3/ticker/bookTicker=503"})"));
  ASSERT_TRUE(LogHas("stays closed (STREAM_RECONNECT=false)")) << Log();
  ASSERT_TRUE(ex_->SetFault("fail-path", R"("/api/v3/order=0")"));
  ASSERT_TRUE(JournalHas("Position closed")) << Log();
  std::string j = Journal();
  EXPECT_NE(j.find(R"("action":"SELL","symbol":"BTCUSDC","price":59999,)"), std::string::npos) << j;
  EXPECT_NE(j.find(R"("reason":"TIMEOUT")"), std::string::npos) << j;
  EXPECT_NE(Log().find("No fresh price for BTCUSDC"), std::string::npos);
  EXPECT_EQ(Orders("SELL", "FILLED"), 1) << ex_->Orders();
  StopBot();
}

// At start: a state file that is not a state is kept aside and the live run goes on with an
// error line; one that cannot be read stops a live start; simulation neither reads nor writes it.
TEST_F(HeldPositionsE2E, BadStateFiles) {
  struct Case {
    const char* name;
    bool simulation;
    bool unreadable;  // a directory where the file should be
    int exitStatus;   // -1: keeps running
  };
  const Case cases[] = {
      {"corrupt, live", false, false, -1},
      {"unreadable, live", false, true, 1},
      {"corrupt, simulation", true, false, -1},
  };
  StartExchange();
  ASSERT_TRUE(ex_->SetBalances(R"({"USDC":"1000"})"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_ / "log");
    std::filesystem::create_directories(dir_ / "log");
    if (c.unreadable) {
      std::filesystem::create_directories(dir_ / "log/state.json");
    } else {
      e2e::WriteFile(dir_ / "log/state.json", "{\"version\":1,\"positions\":[");
    }
    WriteEnv("grid", c.simulation ? "SIMULATION_MODE=true\n" : "");
    StartBot();
    if (c.exitStatus >= 0) {
      EXPECT_EQ(bot_->Wait(e2e::Deadline(60s)), c.exitStatus);
      EXPECT_NE(bot_->Stderr().find("the state file log/state.json cannot be read"), std::string::npos)
          << bot_->Stderr();
      EXPECT_EQ(ex_->OrderRecords().size(), 0u);
      continue;
    }
    ASSERT_TRUE(LogHas("Grid trading bot is running...")) << Log() << bot_->Stderr();
    bool keptAside = false;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "log"))
      keptAside |= entry.path().filename().string().rfind("state.json.bad-", 0) == 0;
    EXPECT_EQ(keptAside, !c.simulation);
    EXPECT_EQ(e2e::Count(Log(), "is not readable as a state"), c.simulation ? 0 : 1) << Log();
    if (c.simulation) {
      EXPECT_EQ(State(), "{\"version\":1,\"positions\":[");
    }
    StopBot();
  }
}

}  // namespace
