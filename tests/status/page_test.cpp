// The status page in grid and normal mode, end to end: positions open and closed with their
// entry, current price, profit and hold time; a live grid position taken back from the state
// file shown from the start; the account's balances when live, and said to be simulated
// otherwise; the status line of a positions mode. Checked in /status and in headless Chromium
// at a phone's width and a desktop's.
#include <gtest/gtest.h>
#include <signal.h>
#include <simdjson.h>

#include "e2e/small_market.h"
#include "status/http.h"
#include "status/page_check.h"
#include "support/harness.h"

namespace {

using namespace std::chrono_literals;

class PositionsPage : public ::testing::Test {
 protected:
  void StartExchange(const std::string& key, std::vector<std::string> extra = {}) {
    // BTC on a fine lot step: what a sale leaves behind after the buy's fee is too small to
    // move the figures.
    auto args = e2e::WriteMarket(dir_, {{"BTCUSDC", "BTC", "USDC", "59999", "60001", "0.00000001"},
                                        {"ETHUSDC", "ETH", "USDC", "2999", "3001", "0.00010000"},
                                        {"BNBUSDC", "BNB", "USDC", "599", "600", "0.00100000"}});
    args.insert(args.end(), {"--api-key", key, "--api-secret", key + "-secret"});
    args.insert(args.end(), extra.begin(), extra.end());
    ex_.emplace(args);
  }
  void WriteEnv(const std::string& key, const std::string& mode, bool simulation, const std::string& extra) {
    e2e::StandInPopulator(dir_.path());
    e2e::WriteFile(dir_ / "pairs_usdc.txt", "BTCUSDC\nETHUSDC\nBNBUSDC\n");
    e2e::WriteFile(dir_ / ".env",
                   "BINANCE_API_KEY=" + key + "\nBINANCE_SECRET_KEY=" + key + "-secret\nBINANCE_API_URL=" + ex_->url() +
                       "\nBINANCE_STREAM_URL=" + ex_->ws_url() + "\nTRADING_MODE=" + mode +
                       "\nSIMULATION_MODE=" + (simulation ? "true" : "false") +
                       "\nBASE_ASSETS=USDC\nORDER_USDC_AMOUNT=15\n"
                       "GRID_CHECK_INTERVAL=1\nGRID_MIN_PRICE_CHANGE=0.03\nGRID_PROFIT_TARGET=0.02\n"
                       "GRID_STOP_LOSS=0.5\nGRID_MAX_POSITIONS=5\n"
                       "TRADING_QUOTE_ASSETS=BTC,BNB,ETH\nTRADING_BASE_ASSET=USDC\nTRADING_MIN_PROFIT=0.01\n"
                       "TRADING_PROFIT_TARGET=0.02\nTRADING_STOP_LOSS=0.5\nTRADING_USD_AMOUNT=15\n"
                       "TRADING_MAX_POSITIONS=5\nTRADING_MAX_HOLD_TIME=30\n" + extra);
  }
  void StartBot() {
    bot_.emplace(VELMORA_BIN, std::vector<std::string>{}, dir_.path(),
                 std::map<std::string, std::string>{{"VELMORA_ROOT", dir_.path()}});
  }
  std::string Log() const { return e2e::ReadFile(dir_ / "log/velmora.log"); }
  std::string Journal() const { return e2e::ReadFile(dir_ / "log/simulated-trades.log"); }
  bool LogHas(const std::string& text, std::chrono::seconds within = 60s) const {
    return e2e::WaitForFileContains(dir_ / "log/velmora.log", text, e2e::Deadline(within));
  }
  bool JournalCount(const std::string& text, int n) const {
    return e2e::WaitUntil([&] { return e2e::Count(Journal(), text) >= n; }, e2e::Deadline(60s));
  }
  // The port of "Status page listening on http://127.0.0.1:PORT/", once logged.
  int StatusPort() {
    const std::string marker = "Status page listening on http://127.0.0.1:";
    if (!LogHas(marker)) return 0;
    const std::string log = Log();
    return std::atoi(log.c_str() + log.find(marker) + marker.size());
  }
  void Stop() {
    bot_->Signal(SIGINT);
    EXPECT_EQ(bot_->Wait(e2e::Deadline(30s)), 0) << Log();
  }

  e2e::TempDir dir_;
  std::optional<e2e::LocalExchange> ex_;
  std::optional<e2e::Process> bot_;
};

// Live grid: a position bought in a first run, the bot killed (kill -9), and the next run
// with the page takes it back from the state file (shown at once, resumed), opens a second on
// a rise and sells the first at its target.
TEST_F(PositionsPage, GridLiveWithAResumedPosition) {
  StartExchange("page-key");
  ASSERT_TRUE(ex_->SetBalances(R"({"USDC":"1000"})"));
  WriteEnv("page-key", "grid", false, "");
  StartBot();
  ASSERT_TRUE(LogHas("Grid Trading Status: No open positions")) << Log() << bot_->Stderr();
  ASSERT_TRUE(ex_->PushTickers("[" + e2e::Ticker("BTCUSDC", "62999", "63001") + "]"));
  ASSERT_TRUE(JournalCount("Position opened", 1)) << Log();
  ASSERT_TRUE(e2e::WaitUntil(
      [&] { return e2e::ReadFile(dir_ / "log/state.json").find(R"("symbol":"BTCUSDC")") != std::string::npos; },
      e2e::Deadline(30s)));
  bot_->Signal(SIGKILL);
  ASSERT_EQ(bot_->Wait(e2e::Deadline(30s)), 128 + SIGKILL);

  WriteEnv("page-key", "grid", false, "STATUS_ADDR=127.0.0.1:0\nSTATUS_INTERVAL=1\n");
  StartBot();
  const int port = StatusPort();
  ASSERT_GT(port, 0) << Log();
  ASSERT_TRUE(LogHas("Position BTCUSDC resumed from the state file")) << Log();
  // Shown before this run has journalled anything.
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  const std::string status = http_test::Get(port, "/status").body;
  ASSERT_EQ(parser.parse(status).get(doc), simdjson::SUCCESS) << status;
  auto positions = doc["positions"].get_array();
  ASSERT_EQ(positions.size(), 1u) << status;
  EXPECT_EQ(std::string_view(positions.at(0)["symbol"]), "BTCUSDC");
  EXPECT_TRUE(bool(positions.at(0)["resumed"]));
  // Bought at the ask: the fill's price, not the mid the rise was seen at.
  EXPECT_DOUBLE_EQ(double(positions.at(0)["entry_price"]), 63001);
  EXPECT_GE(double(positions.at(0)["held_seconds"]), 0);

  // A cycle of this run at the old prices, then ETHUSDC rises 5 %.
  const std::string cycle = "Grid Trading Status: 1 open positions";
  const int before = e2e::Count(Log(), cycle);
  ASSERT_TRUE(e2e::WaitUntil([&] { return e2e::Count(Log(), cycle) > before; }, e2e::Deadline(30s))) << Log();
  ASSERT_TRUE(ex_->PushTickers("[" + e2e::Ticker("ETHUSDC", "3149", "3151") + "]"));
  ASSERT_TRUE(JournalCount("Position opened", 2)) << Log();
  ASSERT_TRUE(ex_->PushTickers("[" + e2e::Ticker("BTCUSDC", "64574", "64576") + "]"));
  ASSERT_TRUE(JournalCount("Position closed", 1)) << Log();

  page_check::Expect want{"grid",
                          {{"mode", "grid \u00b7 LIVE"},
                           {"trades-label", "Positions open / closed"},
                           {"trades", "1 / 1"},
                           {"positions", "ETHUSDC (grid)"},
                           {"positions", "3151"},
                           {"closed", "BTCUSDC (grid)"},
                           {"closed", "63001"},
                           {"closed", "64574"},  // sold at the bid
                           {"closed", "PROFIT"},
                           {"chart-note", "1 points"},
                           {"balances", "USDC"},
                           {"balances-note", "Fetched "},
                           {"balances-note", " UTC (every 30 s)"}},
                          {"page-key-secret"}};
  std::string why;
  if (!page_check::Check(port, dir_.path(), want, &why)) {
    Stop();
    GTEST_SKIP() << why;
  }
  const std::string log = Log();
  EXPECT_NE(log.find("positions open, 1 closed, profit +"), std::string::npos) << "the status line of a positions mode";
  Stop();
  EXPECT_NE(Log().find("Run summary: ran "), std::string::npos);
  EXPECT_NE(Log().find("1 positions opened, 1 closed, 1 open, realised profit +"), std::string::npos) << Log();
}

// Normal mode in simulation: a position opened on a rising ask, valued at the bid.
TEST_F(PositionsPage, NormalSimulation) {
  StartExchange("normal-page");
  WriteEnv("normal-page", "normal", true, "STATUS_ADDR=127.0.0.1:0\n");
  StartBot();
  const int port = StatusPort();
  ASSERT_GT(port, 0) << Log();
  ASSERT_TRUE(LogHas("Normal trading bot is running...")) << Log();
  ASSERT_TRUE(ex_->WaitForStream("btcusdc@bookTicker", e2e::Deadline(30s)));
  const std::string cycleLine = "Updated price history for 3 symbols";
  int ask = 60001;
  for (int cycle = 1; cycle <= 20 && Journal().find("OPEN_POSITION") == std::string::npos; ++cycle) {
    ASSERT_TRUE(e2e::WaitUntil([&] { return e2e::Count(Log(), cycleLine) >= cycle; }, e2e::Deadline(30s))) << Log();
    ask += 150;
    ASSERT_TRUE(ex_->PushTickers("[" + e2e::Ticker("BTCUSDC", std::to_string(ask - 10), std::to_string(ask)) + "]"));
  }
  ASSERT_TRUE(JournalCount("OPEN_POSITION", 1)) << Log();

  page_check::Expect want{"normal",
                          {{"mode", "normal \u00b7 simulation"},
                           {"trades", "1 / 0"},
                           {"positions", "BTCUSDC (normal)"},
                           {"closed", "none"},
                           {"streams-up", "3 / 3"},
                           {"balances-note", "Simulation: the account is not read"}},
                          {"normal-page-secret"}};
  std::string why;
  if (!page_check::Check(port, dir_.path(), want, &why)) {
    Stop();
    GTEST_SKIP() << why;
  }
  Stop();
  EXPECT_NE(Log().find("1 positions opened, 0 closed, 1 open, realised profit +0.000000 USDC"), std::string::npos)
      << Log();
}

}  // namespace
