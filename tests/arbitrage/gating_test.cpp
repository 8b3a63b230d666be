#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <condition_variable>

#include "arbitrage/timers.h"
#include "triangle_fixture.h"

namespace arbitrage {
namespace {

using trifix::Market;

struct Gate {
  // Cooldowns end on a clock the test moves (endCooldown), never on their own while a test
  // still looks at them.
  std::shared_ptr<TimerService> timers = NewManualTimers(TimerService::Nanos(0));
  trifix::LogCapture quiet;
  Market m;
  std::shared_ptr<trifix::Capture> journal = std::make_shared<trifix::Capture>();
  Gate() {
    // The result cache, through which answer() steers pricing, is consulted only while
    // verbose logging is on.
    m.ob->Config.GeneralConfig->VerboseLogging = true;
    m.engine->TradeLogger = std::make_shared<logger::Logger>(journal);
    m.forward->CooldownLength = std::chrono::milliseconds(20);
    m.forward->timers = timers.get();
  }
  // Makes the triangle's next pricing answer with this result.
  void answer(Triangle& t, bool found, double profit) {
    t.priceCache->Set(m.KeyOf(t), ArbitrageResult{found, profit, utils::Error()});
  }
  bool slotTaken() {
    std::lock_guard<std::mutex> g(m.engine->ExecutionLock);
    return m.engine->IsExecuting;
  }
  // Moves the clock to the end of t's cooldown, whose task runs here.
  void endCooldown(Triangle& t) {
    timers->AdvanceTo(timers->Now() + t.CooldownLength);
    EXPECT_FALSE(t.OnCooldown.load());
  }
};

TEST(Gating, ActsOnlyOnFoundProfitAboveThreshold) {
  struct Case {
    bool found;
    double profit;
    bool executes;
  };
  for (Case tc : {Case{true, 0.01, false}, Case{true, 0.0100001, true}, Case{false, 5, false},
                  Case{true, 0.009, false}, Case{true, 3, true}}) {
    Gate g;
    g.answer(*g.m.forward, tc.found, tc.profit);
    EXPECT_FALSE(g.m.forward->updateTriangle(*g.m.engine));
    EXPECT_EQ(g.journal->Count("Executed triangle [BTCUSDC -> ETHBTC -> ETHUSDC]"), tc.executes ? 1u : 0u)
        << tc.profit;
    EXPECT_EQ(g.m.forward->OnCooldown.load(), tc.executes);
    EXPECT_FALSE(g.slotTaken());
    g.endCooldown(*g.m.forward);
  }
}

TEST(Gating, SimulatedExecutionLogsJournalsCoolsDownAndNeverNeedsTheClient) {
  Gate g;
  auto& logs = g.quiet;
  g.m.ob->Client = nullptr;  // an order attempt would have nothing to call
  g.m.forward->CooldownLength = std::chrono::milliseconds(50);
  EXPECT_FALSE(g.m.forward->TryExecuteTriangle(*g.m.engine));  // the worked example: profit 0.5532..
  EXPECT_EQ(logs.capture->Count("Would execute triangle if in LIVE mode."), 1u);
  EXPECT_EQ(logs.capture->Count("Arbitrage found!"), 1u);
  EXPECT_EQ(logs.capture->Count("execution completed, global lock released"), 1u);
  EXPECT_EQ(g.journal->Count(R"("triangle":"[BTCUSDC -> ETHBTC -> ETHUSDC]","profit":0.5532467)"), 1u);
  EXPECT_EQ(logs.capture->Count("LOCKED"), 1u);

  // Silent while on cooldown: no pricing, no message, even with verbose logging.
  trifix::SetTicker(*g.m.ob, "ETHUSDC", "2701", "2700");
  size_t before = logs.capture->Lines().size();
  ASSERT_TRUE(g.m.forward->OnCooldown);
  EXPECT_FALSE(g.m.forward->TryExecuteTriangle(*g.m.engine));
  EXPECT_EQ(logs.capture->Lines().size(), before);
  EXPECT_EQ(g.m.forward->priceCache->Size(), 1u);
  // Still locked a moment before its 50 ms are over; free at their end.
  g.timers->AdvanceTo(g.timers->Now() + std::chrono::milliseconds(49));
  EXPECT_TRUE(g.m.forward->OnCooldown);
  g.timers->AdvanceTo(g.timers->Now() + std::chrono::milliseconds(1));
  EXPECT_FALSE(g.m.forward->OnCooldown);
  EXPECT_EQ(logs.capture->Count("UNLOCKED"), 1u);
  // Ready again: fires on the next profitable update.
  EXPECT_FALSE(g.m.forward->TryExecuteTriangle(*g.m.engine));
  EXPECT_EQ(g.journal->Lines().size(), 2u);
  g.endCooldown(*g.m.forward);
  EXPECT_EQ(logs.capture->Count("UNLOCKED"), 2u);
}

// A profitable triangle with a leg whose stream is down (or not yet refreshed) is skipped
// quietly; once every leg is fresh it executes.
TEST(Gating, StaleLegBlocksExecutionQuietly) {
  for (const char* leg : {"BTCUSDC", "ETHBTC", "ETHUSDC"}) {
    SCOPED_TRACE(leg);
    Gate g;
    auto symbol = g.m.ob->Find(leg);
    symbol->StaleStreams = 1;
    g.answer(*g.m.forward, true, 3);
    EXPECT_FALSE(g.m.forward->updateTriangle(*g.m.engine));
    EXPECT_EQ(g.journal->Lines().size(), 0u);
    // Skipped without a line of its own (the pricing's debug lines aside).
    for (const char* level : {R"("level":"info")", R"("level":"warn")", R"("level":"error")"})
      EXPECT_EQ(g.quiet.capture->Count(level), 0u) << level;
    EXPECT_FALSE(g.m.forward->OnCooldown.load());
    EXPECT_FALSE(g.slotTaken());

    symbol->StaleStreams = 0;
    EXPECT_FALSE(g.m.forward->updateTriangle(*g.m.engine));
    EXPECT_EQ(g.journal->Count("Executed triangle [BTCUSDC -> ETHBTC -> ETHUSDC]"), 1u);
    g.endCooldown(*g.m.forward);
  }
}

TEST(Gating, CooldownOnACoolingTriangleChangesNothing) {
  Gate g;
  auto& logs = g.quiet;
  g.m.forward->Cooldown(std::chrono::milliseconds(30));
  g.m.forward->Cooldown(std::chrono::milliseconds(60000));  // neither extends nor adds an end
  EXPECT_EQ(logs.capture->Count("LOCKED"), 1u);
  EXPECT_EQ(g.timers->Pending(), 1u);
  g.timers->AdvanceTo(g.timers->Now() + std::chrono::milliseconds(30));
  EXPECT_FALSE(g.m.forward->OnCooldown.load());
  EXPECT_EQ(logs.capture->Count("UNLOCKED"), 1u);
}

TEST(Gating, BusySlotSkipsWithoutPricing) {
  Gate g;
  g.m.engine->IsExecuting = true;
  EXPECT_FALSE(g.m.forward->updateTriangle(*g.m.engine));
  EXPECT_EQ(g.m.forward->priceCache->Size(), 0u);
  EXPECT_EQ(g.journal->Lines().size(), 0u);
}

TEST(Gating, ErrorsComeBackWithTheSlotFree) {
  Gate g;
  // A pricing error: returned unchanged, slot never taken.
  trifix::SetTicker(*g.m.ob, "ETHBTC", "bad", "0.0499");
  auto err = g.m.forward->updateTriangle(*g.m.engine);
  EXPECT_TRUE(err);
  EXPECT_FALSE(g.slotTaken());
  // Live mode without an exchange client: the execution error comes back; nothing
  // journaled, no cooldown, slot freed.
  Gate live;
  live.m.ob->Config.GeneralConfig->SimulationMode = false;
  for (auto key : {"BTCUSDC", "ETHBTC", "ETHUSDC"}) live.m.ob->Find(key)->Filter.LotSize.StepSize = "0.00001000";
  err = live.m.forward->updateTriangle(*live.m.engine);
  EXPECT_EQ(err.Text(), "no exchange client");
  EXPECT_FALSE(live.slotTaken());
  EXPECT_FALSE(live.m.forward->OnCooldown);
  EXPECT_EQ(live.journal->Lines().size(), 0u);
}

TEST(Gating, ExactlyOneOfRacingTrianglesExecutes) {
  constexpr int kThreads = 4;
  Gate g;
  std::vector<std::shared_ptr<Triangle>> tris;
  for (int i = 0; i < kThreads; ++i) {
    auto t = g.m.Make("BTCUSDC", "BUY", "ETHBTC", "BUY", "ETHUSDC", "SELL");
    t->CooldownLength = std::chrono::milliseconds(20);
    t->timers = g.timers.get();
    g.answer(*t, true, 1.0);
    tris.push_back(t);
  }
  // The winner holds the slot inside its journal write until every loser has returned.
  std::atomic<int> returned{0};
  g.journal->onWrite = [&](std::string_view) {
    trifix::WaitFor([&] { return returned.load() == kThreads - 1; });
  };
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  std::vector<utils::Error> errs(kThreads);
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      errs[i] = tris[i]->TryExecuteTriangle(*g.m.engine);
      returned.fetch_add(1);
    });
  for (auto& t : threads) t.join();
  for (const auto& e : errs) EXPECT_FALSE(e);
  EXPECT_EQ(g.journal->Lines().size(), 1u);
  EXPECT_FALSE(g.slotTaken());
  for (auto& t : tris) g.endCooldown(*t);
}


// The stream threads price a symbol's triangles a batch at a time and gate them in order; a
// hook on every evaluation makes the engine take them one at a time. Both must decide the
// same: the same triangles executed in the same order, the same counts, the same first error,
// across more triangles than one batch holds, with triangles priced from the numbers, from the
// texts (legs resolved by key), resting, unprofitable and failing among them.
struct Decided {
  std::vector<int> order;  // attach positions of the triangles that took the slot
  uint64_t evaluations = 0, opportunities = 0, executions = 0;
  std::string error;
  bool operator==(const Decided&) const = default;
};

std::vector<const Triangle*>* decisionSink = nullptr;

Decided RunBatchMarket(bool oneAtATime, bool slotBusy) {
  trifix::LogCapture quiet;
  Market m;
  TriangleEngine::GatingCounts counts;
  m.engine->Counts = &counts;
  m.ob->Listener = m.engine.get();
  auto sym = [&](const char* key) { return m.ob->Find(key); };
  auto resolved = [&](const char* a, const char* da, const char* b, const char* db, const char* c, const char* dc) {
    auto path = [&](const char* key, const char* dir) {
      return std::make_shared<Path>(sym(key)->Pair, dir, sym(key));
    };
    return std::make_shared<Triangle>(path(a, da), path(b, db), path(c, dc));
  };
  std::vector<std::shared_ptr<Triangle>> tris;
  for (int i = 0; i < 150; ++i) {
    std::shared_ptr<Triangle> t;
    if (i == 139) {
      t = m.Make("BTCUSDC", "BUY", "XRPBTC", "BUY", "ETHUSDC", "SELL");  // a leg not in the book
    } else if (i % 3 == 0) {
      t = resolved("BTCUSDC", "BUY", "ETHBTC", "BUY", "ETHUSDC", "SELL");  // pays
    } else if (i % 3 == 1) {
      t = resolved("ETHUSDC", "BUY", "ETHBTC", "SELL", "BTCUSDC", "SELL");  // does not
    } else {
      t = m.Make("BTCUSDC", "BUY", "ETHBTC", "BUY", "ETHUSDC", "SELL");  // pays, from the texts
    }
    t->timers = m.engine->Timers.get();
    t->CooldownLength = std::chrono::minutes(10);
    if (i % 7 == 0) t->Cooldown(t->CooldownLength);  // resting already
    m.engine->Attach(*sym("BTCUSDC"), t.get());
    tris.push_back(t);
  }
  if (oneAtATime)
    m.engine->EvaluateTriangle = [](Triangle& t, TriangleEngine& e) { return t.updateTriangle(e); };
  std::vector<const Triangle*> decisions;
  decisionSink = &decisions;
  m.engine->OnDecision = [](const Triangle& t) { decisionSink->push_back(&t); };
  m.engine->IsExecuting = slotBusy;
  auto [found, err] = m.ob->UpdateBookTicker("BTCUSDC", BookTicker{"49989", "1", "49999", "1", 1});
  Decided d;
  for (const Triangle* t : decisions) {
    int i = 0;
    while (tris[i].get() != t) ++i;
    d.order.push_back(i);
  }
  d.evaluations = counts.Evaluations;
  d.opportunities = counts.Opportunities;
  d.executions = counts.Executions;
  d.error = err ? err.Text() : "";
  m.engine->Stop();
  decisionSink = nullptr;
  return d;
}

TEST(Gating, BatchedPricingDecidesAsOneAtATime) {
  const Decided batched = RunBatchMarket(false, false), single = RunBatchMarket(true, false);
  EXPECT_EQ(batched, single);
  // Every paying triangle up to the failing one that was not resting, in attach order.
  std::vector<int> paying;
  for (int i = 0; i < 139; ++i)
    if (i % 3 != 1 && i % 7 != 0) paying.push_back(i);
  EXPECT_EQ(batched.order, paying);
  EXPECT_EQ(batched.executions, paying.size());
  EXPECT_EQ(batched.error, "symbol XRPBTC not found in orderbook");
  // While another triangle holds the slot nothing is priced, counted or decided.
  const Decided busy = RunBatchMarket(false, true);
  EXPECT_EQ(busy, RunBatchMarket(true, true));
  EXPECT_EQ(busy.evaluations, 0u);
  EXPECT_TRUE(busy.order.empty());
}

}  // namespace
}  // namespace arbitrage
