// Realistic simulated fills: one leg at a best level, and a triangle's legs on the engine's clock.
#include "arbitrage/fill_model.h"

#include <gtest/gtest.h>

#include "arbitrage/timers.h"
#include "triangle_fixture.h"

namespace arbitrage {
namespace {

using namespace std::chrono_literals;
constexpr double kKeep = 0.999;

// A symbol with a lot step and a minimum notional, as the order book prepares it.
std::shared_ptr<Symbol> RuledSymbol(const std::string& step, const std::string& minNotional) {
  auto s = std::make_shared<Symbol>();
  s->Pair.Base.Symbol = "ETH";
  s->Pair.Quote.Symbol = "USDC";
  s->BasePrecision = 8;
  s->Filter.LotSize.StepSize = step;
  s->Filter.MinNotional = minNotional;
  s->PrepareRules();
  return s;
}

TEST(FillAtBest, FillsUpToTheBestLevelAndLeavesTheRestUnfilled) {
  struct Case {
    const char* what;
    bool buy;
    double price, bestQty, amount;
    double quantity, spent, unfilled;
    LegRefusal refusal;
  };
  const Case cases[] = {
      {"deep level: the whole purchase", true, 100, 20, 1000, 10, 1000, 0, LegRefusal::kNone},
      {"thin level: a purchase fills in part", true, 100, 4, 1000, 4, 400, 600, LegRefusal::kNone},
      {"thin level: a sale fills in part, cut to the step", false, 50, 1.234, 3, 1.23, 1.23, 1.77, LegRefusal::kNone},
      {"quantity not shown: no cap", false, 50, 0, 3, 3, 3, 0, LegRefusal::kNone},
      {"the part the level holds is below the minimum notional", true, 100, 0.05, 1000, 0, 0, 1000,
       LegRefusal::kBelowMinNotional},
      {"the part left after the step is nothing", false, 50, 0.004, 3, 0, 0, 3, LegRefusal::kBelowMinQty},
      {"an empty side", true, 0, 5, 1000, 0, 0, 1000, LegRefusal::kBelowMinQty},
  };
  const auto symbol = RuledSymbol("0.01", "10");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SimulatedFill f = FillAtBest(*symbol, c.buy, c.price, c.bestQty, c.amount, kKeep);
    EXPECT_EQ(f.refusal, c.refusal);
    EXPECT_DOUBLE_EQ(f.quantity, c.quantity);
    EXPECT_NEAR(f.spent, c.spent, 1e-9);
    EXPECT_NEAR(f.unfilled, c.unfilled, 1e-9);
    // The fee comes out of what the leg receives, as pricing takes it.
    EXPECT_NEAR(f.received, c.buy ? c.quantity * kKeep : c.quantity * c.price * kKeep, 1e-9);
  }
}

// The worked example's triangle, decided on deep books, filled on a clock the test moves.
struct Realistic {
  trifix::LogCapture quiet;
  trifix::Market m{100};
  std::shared_ptr<TimerService> timers = NewManualTimers(TimerService::Nanos(0));
  std::shared_ptr<trifix::Capture> journal = std::make_shared<trifix::Capture>();
  Realistic() {
    auto& g = *m.ob->Config.GeneralConfig;
    g.SimulationFills = utils::kRealisticFills;
    g.SimulationLatencyMs = 50;
    m.engine->Timers = timers;
    m.engine->TradeLogger = std::make_shared<logger::Logger>(journal);
    m.forward->timers = timers.get();
  }
  bool slotTaken() {
    std::lock_guard<std::mutex> g(m.engine->ExecutionLock);
    return m.engine->IsExecuting;
  }
  void at(std::chrono::milliseconds t) { timers->AdvanceTo(t); }
  std::string record() {
    for (const auto& line : journal->Lines())
      if (line.find("\"triangle\"") != std::string::npos) return line;
    return "";
  }
};

double Field(const std::string& line, const std::string& key) {
  const size_t at = line.find("\"" + key + "\":");
  return at == std::string::npos ? -1e9 : std::stod(line.substr(at + key.size() + 3));
}

TEST(RealisticFill, EachLegFillsAtTheBookOfItsMomentAndAThinLevelFillsInPart) {
  Realistic r;
  ASSERT_FALSE(r.m.forward->TryExecuteTriangle(*r.m.engine));
  // Decided: the slot is held and the cooldown runs, but nothing is journalled before the legs fill.
  EXPECT_TRUE(r.slotTaken());
  EXPECT_TRUE(r.m.forward->OnCooldown.load());
  EXPECT_EQ(r.record(), "");

  r.at(50ms);  // leg A: 100 USDC buys 0.002 BTC at 50000
  trifix::SetTicker(*r.m.ob, "ETHBTC", "0.05", "0.0499", "0.02");  // the ask thins to 0.02 ETH
  trifix::SetTicker(*r.m.ob, "ETHUSDC", "2501", "2500");           // and the bid falls
  r.at(99ms);
  EXPECT_TRUE(r.slotTaken());
  r.at(100ms);  // leg B: only 0.02 ETH of 0.03996 at the best ask
  EXPECT_EQ(r.record(), "");
  r.at(150ms);  // leg C: what leg B bought, at the bid of this moment
  EXPECT_FALSE(r.slotTaken());

  const std::string line = r.record();
  ASSERT_NE(line, "") << "journalled once the last leg filled";
  const double legC = 0.02 * kKeep * 2500 * kKeep;
  // The BTC leg B could not spend counts for what it sells for at BTCUSDC's bid.
  const double btcBack = (0.002 * kKeep - 0.001) * 49990 * kKeep;
  EXPECT_NEAR(Field(line, "realised_profit"), legC + btcBack - 100, 1e-9) << line;
  EXPECT_NEAR(Field(line, "profit"), legC + btcBack - 100, 1e-9) << line;
  const double expected = 0.002 * kKeep / 0.05 * kKeep * 2600 * kKeep - 100;
  EXPECT_NEAR(Field(line, "expected_profit"), expected, 1e-9) << line;
  // The BTC leg B could not spend is listed.
  const size_t btc = line.find(R"("leftover":{"BTC":")");
  ASSERT_NE(btc, std::string::npos) << line;
  EXPECT_NEAR(std::stod(line.substr(btc + 19)), 0.002 * kKeep - 0.001, 1e-12) << line;
  EXPECT_NE(line.find(R"("fills":"realistic")"), std::string::npos) << line;
}

TEST(RealisticFill, ALegThatFillsNothingEndsTheChainAndFreesTheSlot) {
  // The BTC leg A bought is left: it counts for what it sells for at BTCUSDC's bid, or for
  // nothing when it cannot be sold back.
  const struct {
    const char* btcBid;
    double realised;
  } cases[] = {{"49990", 0.002 * kKeep * 49990 * kKeep - 100}, {"0", -100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.btcBid);
    Realistic r;
    ASSERT_FALSE(r.m.forward->TryExecuteTriangle(*r.m.engine));
    r.at(50ms);
    trifix::SetTicker(*r.m.ob, "ETHBTC", "0", "0");  // leg B's side is empty at its moment
    trifix::SetTicker(*r.m.ob, "BTCUSDC", "50000", c.btcBid);
    r.at(150ms);
    EXPECT_FALSE(r.slotTaken());
    const std::string line = r.record();
    ASSERT_NE(line, "");
    EXPECT_NEAR(Field(line, "realised_profit"), c.realised, 1e-9) << line;
    EXPECT_EQ(r.timers->Pending(), 1u) << "only the cooldown waits";
  }
}

TEST(RealisticFill, InstantFillsJournalAtTheDecisionAsBefore) {
  Realistic r;
  r.m.ob->Config.GeneralConfig->SimulationFills = utils::kInstantFills;
  ASSERT_FALSE(r.m.forward->TryExecuteTriangle(*r.m.engine));
  EXPECT_FALSE(r.slotTaken());
  const std::string line = r.record();
  EXPECT_NE(line, "");
  EXPECT_EQ(line.find("realised_profit"), std::string::npos) << line;
}

// Live simulation: the legs run on the engine's timer thread, on the wall clock.
TEST(RealisticFill, LiveSimulationFillsOnTheTimerThread) {
  Realistic r;
  auto thread = NewTimerThread();
  r.m.engine->Timers = thread;
  r.m.forward->timers = thread.get();
  r.m.ob->Config.GeneralConfig->SimulationLatencyMs = 5;
  ASSERT_FALSE(r.m.forward->TryExecuteTriangle(*r.m.engine));
  ASSERT_TRUE(trifix::WaitFor([&] { return !r.slotTaken(); }));
  const std::string line = r.record();
  const double expected = 0.002 * kKeep / 0.05 * kKeep * 2600 * kKeep - 100;
  EXPECT_NEAR(Field(line, "realised_profit"), expected, 1e-9) << line;  // the book did not move
  thread->Stop();
}

}  // namespace
}  // namespace arbitrage
