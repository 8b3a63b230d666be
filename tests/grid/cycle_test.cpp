// The cycle: price samples, the entry signal, the positions limit, the status log and the timer.
#include <thread>

#include "fixture.h"

namespace gridtest {
namespace {

using namespace std::chrono_literals;

// Twenty-one samples taken one second apart overflow the twenty-sample history, so the first
// sample is dropped.
TEST_F(GridBotTest, HistoryKeepsTheLatestTwentySamples) {
  AddSymbol("BTC", "USDC");
  bot_->ActiveSymbols = {"BTCUSDC"};
  // Each price equals the sample's number, so front and back name which samples survived.
  for (int i = 1; i <= 21; ++i) {
    SetPrice("BTCUSDC", i);
    now_ += 1s;
    bot_->updatePriceHistory();
  }
  const auto& h = bot_->PriceHistory["BTCUSDC"];
  ASSERT_EQ(h.size(), 20u);
  EXPECT_EQ(h.front().Price, 2);  // the 21st sample dropped the 1st
  EXPECT_EQ(h.back().Price, 21);
  // The timestamp comes from the fixture's clock, which was advanced before each sample.
  EXPECT_EQ(h.back().Timestamp, now_);
}

// Mid prices: BTC (100+102)/2 = 101 and ETH (10+11)/2 = 10.5. ETH's unparsable bid in the second
// cycle adds nothing, SOL's empty ask is never sampled, and GONEUSDC is not in the book.
TEST_F(GridBotTest, HistorySamplesTheMidPriceAndSkipsMissingOrBadTickers) {
  AddSymbol("BTC", "USDC");
  AddSymbol("ETH", "USDC");
  AddSymbol("SOL", "USDC");
  bot_->ActiveSymbols = {"BTCUSDC", "ETHUSDC", "SOLUSDC", "GONEUSDC"};
  SetTicker("BTCUSDC", "100", "102");
  SetTicker("ETHUSDC", "10", "11");
  bot_->updatePriceHistory();
  SetTicker("ETHUSDC", "abc", "11");  // unparsable: no sample, history kept
  SetTicker("SOLUSDC", "5", "");
  bot_->updatePriceHistory();
  EXPECT_EQ(bot_->PriceHistory["BTCUSDC"].size(), 2u);
  EXPECT_EQ(bot_->PriceHistory["BTCUSDC"].back().Price, 101);
  ASSERT_EQ(bot_->PriceHistory["ETHUSDC"].size(), 1u);
  EXPECT_EQ(bot_->PriceHistory["ETHUSDC"].back().Price, 10.5);
  // contains is false, so a skipped symbol does not even get an empty history entry.
  EXPECT_FALSE(bot_->PriceHistory.contains("SOLUSDC"));
  EXPECT_FALSE(bot_->PriceHistory.contains("GONEUSDC"));
}

// MinPriceChange is 0.25: 100 -> 125 is exactly the threshold.
TEST_F(GridBotTest, EntryComparesTheOldestAndNewestOfTheLastFiveSamples) {
  // 125/100 − 1 = 0.25 opens, so the threshold is inclusive. With six samples only the last five
  // count: 126/110 − 1 ≈ 0.145 stays shut, but 130/100 − 1 = 0.30 opens.
  struct Case {
    std::string name;
    std::vector<double> prices;
    bool opens;
  } cases[] = {
      {"four samples never open", {100, 200, 300, 400}, false},
      {"five samples at exactly the threshold", {100, 90, 80, 110, 125}, true},
      {"five samples just below the threshold", {100, 100, 100, 100, 124.99}, false},
      {"older samples do not count", {100, 110, 120, 120, 120, 126}, false},
      {"the window slides", {200, 100, 100, 100, 100, 130}, true},
      {"a fall never opens", {125, 120, 110, 105, 100}, false},
  };
  for (const auto& c : cases) {
    // Each case gets a new book and bot, so a position or history from an earlier case cannot
    // carry over.
    book_ = std::make_shared<arbitrage::Orderbook>();
    AddSymbol("BTC", "USDC");
    MakeBot();
    bot_->ActiveSymbols = {"BTCUSDC"};
    for (double p : c.prices) {
      SetPrice("BTCUSDC", p);
      // Each cycle turns one case price into one sample before the entry check runs.
      bot_->processTradingCycle(grid_);
    }
    EXPECT_EQ(bot_->Positions.contains("BTCUSDC"), c.opens) << c.name;
  }
}

// The scan opens symbols until the count reaches the limit, counting positions already held
// and buys whose outcome is still being looked up.
TEST_F(GridBotTest, ScanStopsOpeningAtThePositionsLimit) {
  // The cases are held, pending buys and expected opens, with a limit of 5: {2,1,2} fills 2+1+2 =
  // 5, and {6,0,0} shows that going over the limit opens nothing and closes nothing.
  struct Case {
    int held;
    int pendingBuys;
    size_t opened;
  } cases[] = {{0, 0, 5}, {3, 0, 2}, {5, 0, 0}, {6, 0, 0}, {2, 1, 2}};
  for (const auto& c : cases) {
    book_ = std::make_shared<arbitrage::Orderbook>();
    MakeBot();
    // Held positions without a price in the book: never closed, never priced.
    for (int i = 0; i < c.held; ++i) {
      grid::Position p;
      p.Symbol = "HELD" + std::to_string(i) + "USDC";
      p.Status = "OPEN";
      p.EntryPrice = 1;
      p.MaxHoldTime = std::chrono::hours(1);
      p.EntryTime = now_;
      bot_->Positions[p.Symbol] = p;
    }
    for (int i = 0; i < c.pendingBuys; ++i)
      bot_->PendingBuys.push_back({"grid", "PEND" + std::to_string(i) + "USDC", "BUY", "id", "1", now_});
    // All seven symbols jump from 100 to 130 on the fifth cycle, 30% above the 0.25 threshold, so
    // only the limit decides how many open.
    for (auto s : {"AAA", "BBB", "CCC", "DDD", "EEE", "FFF", "GGG"}) {
      AddSymbol(s, "USDC");
      bot_->ActiveSymbols.push_back(std::string(s) + "USDC");
    }
    for (double p : {100, 100, 100, 100, 130}) {
      for (const auto& s : bot_->ActiveSymbols) SetPrice(s, p);
      bot_->processTradingCycle(grid_);
    }
    // Held positions stay in Positions, so they are subtracted to count only the new opens.
    EXPECT_EQ(bot_->Positions.size() - static_cast<size_t>(c.held), c.opened) << c.held << " " << c.pendingBuys;
  }
}

// With no positions the status goes to debug only. With positions, the count is at info and each
// priced position is at debug.
TEST_F(GridBotTest, StatusLogIsDebugWithoutPositionsAndInfoWithThem) {
  AddSymbol("BTC", "USDC");
  bot_->ActiveSymbols = {"BTCUSDC"};
  SetPrice("BTCUSDC", 100);
  bot_->logStatus();
  EXPECT_TRUE(Logged("debug", "Grid Trading Status: No open positions"));
  EXPECT_FALSE(Logged("info", "Grid Trading Status"));

  grid::Position p;
  p.Symbol = "BTCUSDC";
  p.Status = "OPEN";
  p.EntryPrice = 80;
  bot_->Positions["BTCUSDC"] = p;
  p.Symbol = "NOPRICEUSDC";
  bot_->Positions["NOPRICEUSDC"] = p;
  bot_->logStatus();
  EXPECT_TRUE(Logged("info", "Grid Trading Status: 2 open positions"));
  // P/L = (100 − 80)/80 = 25%.
  EXPECT_TRUE(Logged("debug", "  BTCUSDC: Entry=80.000000, Current=100.000000, P/L=25.00%"));
  // NOPRICEUSDC has no symbol in the book, so it gets no line of its own yet still counts in "2
  // open positions". The empty level matches any level.
  EXPECT_FALSE(Logged("", "NOPRICEUSDC:"));
}

TEST_F(GridBotTest, TimerRunsCyclesUntilStopped) {
  config_.GridConfig->GridCheckInterval = 1;
  AddSymbol("BTC", "USDC");
  SetPrice("BTCUSDC", 100);
  MakeBot();
  // The test goes on only if StartGridTrading gives a false value.
  ASSERT_FALSE(bot_->StartGridTrading());
  auto deadline = std::chrono::steady_clock::now() + 10s;
  // The loop polls every 20 ms, for at most 10 seconds, for the first status log of a timer-driven
  // cycle.
  while (!Logged("debug", "Grid Trading Status: No open positions") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  bot_->Stop();  // returns once the loop has ended
  EXPECT_TRUE(Logged("debug", "Grid Trading Status: No open positions"));
  bot_->Stop();  // idempotent
}

}  // namespace
}  // namespace gridtest
