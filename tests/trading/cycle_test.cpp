// Sampling, movement analysis, the entry scan and the cycle's timing.
#include <thread>

#include "fixture.h"

namespace trading::test {
namespace {

using namespace std::chrono_literals;

TEST_F(BotTest, TracksQuoteAssetsAgainstBaseAssetUpperCased) {
  ob->Config.NormalConfig->QuoteAssets = {"btc", "BNB"};
  ob->Config.NormalConfig->BaseAsset = "usdc";
  auto& bot = Bot();
  ASSERT_EQ(bot.TrackedSymbols.size(), 2u);
  EXPECT_EQ(bot.TrackedSymbols[0].Base.Symbol, "btc");
  for (const char* key : {"BTCUSDC", "BNBUSDC"}) {
    EXPECT_TRUE(bot.History.contains(key)) << key;
    EXPECT_TRUE(bot.ClosedPositions.contains(key)) << key;
    EXPECT_EQ(bot.UpwardMovements.at(key).RoundsInRow, 0);
    EXPECT_FALSE(bot.UpwardMovements.at(key).IsUpward);
  }
  // Bid 99, ask 100; one cycle adds a single sample.
  SetTicker("BTCUSDC", "99", "100");
  Cycle();
  EXPECT_EQ(bot.History.at("BTCUSDC").size(), 1u);  // lower-case entries still find their symbol
}

// The default config tracks three pairs. The count is logged even when no ticker was set, and
// history stays empty.
TEST_F(BotTest, CountsTrackedPairsBeforeAnySample) {
  Cycle();
  EXPECT_EQ(logs->Count("Updated price history for 3 symbols"), 1);
  EXPECT_TRUE(Bot().History.at("BTCUSDC").empty());
}

// Nine samples are too few to analyse. The tenth rising ask (100 to 109) is analysed and opens at
// that ask, written with eight decimals.
TEST_F(BotTest, NinthSampleIsNotAnalysedTenthIs) {
  ob->Config.NormalConfig->QuoteAssets = {"BTC"};
  for (int i = 0; i < 9; ++i) {
    SetTicker("BTCUSDC", "99", std::to_string(100 + i));
    Cycle();
  }
  EXPECT_EQ(logs->Count("Price analysis"), 0);
  EXPECT_TRUE(Bot().Positions.empty());
  SetTicker("BTCUSDC", "99", "109");
  Cycle();
  EXPECT_EQ(logs->Count("Price analysis"), 1);
  ASSERT_TRUE(Bot().Positions.contains("BTCUSDC"));
  EXPECT_EQ(Bot().Positions.at("BTCUSDC").EntryPrice, "109.00000000");
}

TEST_F(BotTest, FiftyFirstSampleDropsTheOldest) {
  // MaxPositions 0 stops any opening, so each cycle only samples.
  ob->Config.NormalConfig->MaxPositions = 0;
  for (int i = 0; i < 51; ++i) {
    SetTicker("BTCUSDC", "1", std::to_string(1000 + i));
    Cycle();
  }
  const auto& h = Bot().History.at("BTCUSDC");
  // History keeps at most 50 samples: of the asks 1000 to 1050, 1000 is dropped.
  ASSERT_EQ(h.size(), 50u);
  EXPECT_EQ(h.front().AskPrice, "1001");
  EXPECT_EQ(h.back().AskPrice, "1050");
}

// Upward needs at least two rises among the last four steps and a positive change, where the
// change is (last - first) / first, so 100 to 102 gives 0.02. An unreadable ask loses the steps
// next to it, and an unreadable first or last ask gives change 0.
TEST_F(BotTest, AnalysesAskMovement) {
  struct Case {
    const char* name;
    std::vector<std::string> asks;
    bool upward;
    double change;
  };
  const Case cases[] = {
      {"two rises in the last four steps", {"100", "100", "100", "101", "101", "102"}, true, 0.02},
      {"one rise", {"100", "100", "100", "100", "100", "102"}, false, 0.02},
      {"equal asks are no rise", {"100", "101", "101", "101", "101", "101"}, false, 0.01},
      {"rises before the last four steps do not count", {"100", "101", "102", "103", "103", "103", "103", "103"},
       false, 0.03},
      {"rises with no overall change", {"100", "99", "100", "99", "100"}, false, 0},
      {"rises with a fall overall", {"100", "90", "91", "92", "93"}, false, -0.07},
      {"unreadable middle ask only loses its step", {"100", "100", "101", "x", "102", "103"}, true, 0.03},
      {"unreadable first ask", {"x", "100", "101", "102"}, false, 0},
      {"unreadable last ask", {"100", "101", "102", "x"}, false, 0},
      {"one point", {"100"}, false, 0},
  };
  auto& bot = Bot();
  for (const auto& c : cases) {
    auto [upward, change] = bot.analyzePriceMovement(Points(c.asks));
    EXPECT_EQ(upward, c.upward) << c.name;
    EXPECT_NEAR(change, c.change, 1e-12) << c.name;
  }
}

// A position opens when the change is at least MinProfit. A zero change never opens, even with
// MinProfit 0 or negative, because the movement is not upward.
TEST_F(BotTest, OpensWhenTheChangeReachesMinProfit) {
  // First ask 100, last 101, rises in the last steps: a change of exactly 1 %.
  const std::vector<std::string> rising = {"100", "100", "100", "100", "100", "100", "100", "100", "100.5", "101"};
  const std::vector<std::string> flat = {"100", "99", "100", "99", "100", "99", "100", "99", "99.5", "100"};
  struct Case {
    const char* name;
    std::vector<std::string> asks;
    double minProfit;
    bool opens;
  };
  const Case cases[] = {
      {"exactly MinProfit", rising, (101.0 - 100.0) / 100.0, true},
      {"just under MinProfit", rising, 0.0100001, false},
      {"no change, MinProfit 0", flat, 0, false},
      {"no change, negative MinProfit", flat, -0.5, false},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh fixture and bot, so no position carries over between cases.
    SetUp();
    bot.reset();
    ob->Config.NormalConfig->MinProfit = c.minProfit;
    Bot().History["BTCUSDC"] = Points(c.asks);
    Bot().findNewOpportunities();
    EXPECT_EQ(Bot().Positions.contains("BTCUSDC"), c.opens) << c.name;
  }
}

// The held BTC position counts toward MaxPositions. BTC, BNB and ETH are scanned in that order,
// and the scan stops once the limit is reached.
TEST_F(BotTest, MaxPositionsEndsTheScan) {
  const std::vector<std::string> rising = {"100", "100", "100", "100", "100", "100", "100", "101", "102", "103"};
  struct Case {
    int64_t maxPositions;
    int analysed;  // "Price analysis" lines
    std::vector<std::string> open;
  };
  // BTC already holds a position; it is skipped before the limit test.
  const Case cases[] = {
      {0, 0, {"BTCUSDC"}},
      {1, 0, {"BTCUSDC"}},
      {2, 1, {"BTCUSDC", "BNBUSDC"}},  // BNB opens, so ETH is never analysed
      {3, 2, {"BTCUSDC", "BNBUSDC", "ETHUSDC"}},
  };
  for (const auto& c : cases) {
    SetUp();
    bot.reset();
    ob->Config.NormalConfig->MaxPositions = c.maxPositions;
    HoldPosition("BTCUSDC", "0.15000");
    Bot().History["BTCUSDC"] = Points(rising);
    Bot().History["BNBUSDC"] = Points(rising);
    Bot().History["ETHUSDC"] = Points(rising);
    Bot().findNewOpportunities();
    EXPECT_EQ(logs->Count("Price analysis"), c.analysed) << c.maxPositions;
    std::vector<std::string> open;
    for (const auto& [key, p] : Bot().Positions) open.push_back(key);
    std::sort(open.begin(), open.end());
    auto want = c.open;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(open, want) << c.maxPositions;
  }
}

// The check step closes the position held at 90 because the bid of 103 is far past its target. The
// same cycle then samples ask 103, giving ten rising samples, so the pair opens again at 103 and
// its movement counter starts at 1.
TEST_F(BotTest, PairClosedInTheCheckStepIsBoughtAgainInTheSameCycle) {
  ob->Config.NormalConfig->QuoteAssets = {"BTC"};
  Bot().History["BTCUSDC"] = Points({"100", "100", "100", "100", "100", "100", "100", "101", "102"});
  HoldPosition("BTCUSDC", "0.15000", "90.00000000");
  SetTicker("BTCUSDC", "103", "103");  // bid far above the target; ask still rising
  Cycle();
  EXPECT_EQ(Bot().ClosedPositions.at("BTCUSDC").size(), 1u);
  ASSERT_TRUE(Bot().Positions.contains("BTCUSDC"));
  EXPECT_EQ(Bot().Positions.at("BTCUSDC").EntryPrice, "103.00000000");
  EXPECT_EQ(Bot().UpwardMovements.at("BTCUSDC").RoundsInRow, 1);
}

// StartTrading runs a cycle every Period in the background; the wait for three cycles is bounded
// by a 10 s deadline.
TEST_F(BotTest, StartTradingRunsCyclesUntilStopped) {
  auto& bot = Bot();
  bot.Period = 5ms;
  bot.StartTrading();
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (bot.Cycles() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  bot.StopTrading();
  int64_t done = bot.Cycles();
  EXPECT_GE(done, 3);
  // 20 ms is four periods of 5 ms, long enough for a stray cycle to show up if one still ran.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(bot.Cycles(), done);  // no cycle after the stop
}

}  // namespace
}  // namespace trading::test
