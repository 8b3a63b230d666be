/*
 * Tests the timer service in two forms, a manual clock that the caller advances and a background
 * thread, plus the triangle cooldown that schedules its unlock through that service. On the manual
 * clock, AdvanceTo runs due tasks on the caller in time order, breaking ties by order of adding.
 * It also runs tasks added during the advance if they fall due within it, and it never moves the
 * clock backwards. The thread form runs tasks when they are due. Stop drops pending tasks, ignores
 * later additions, can be called twice, and can be called from inside a task.
 */
#include "arbitrage/timers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "triangle_fixture.h"

namespace arbitrage {
namespace {

using namespace std::chrono_literals;
using Nanos = TimerService::Nanos;

TEST(TimerService, DrivenClockRunsDueTasksInTimeOrderOnTheCaller) {
  // The clock starts at 1000 ns and After offsets count from Now(), so 10 ns is due at 1010 and
  // advancing to 1009 runs nothing.
  auto timers = NewManualTimers(Nanos(1000));
  std::vector<std::string> ran;
  timers->After(30ns, [&] { ran.push_back("c"); });
  timers->After(10ns, [&] { ran.push_back("a"); });
  timers->After(10ns, [&] { ran.push_back("b"); });  // same time: order of adding
  timers->After(20ns, [&] {
    ran.push_back("chain");
    timers->After(5ns, [&] { ran.push_back("chained"); });  // due at 1025, inside this advance
  });

  timers->AdvanceTo(Nanos(1009));
  EXPECT_TRUE(ran.empty());
  timers->AdvanceTo(Nanos(1025));
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "chain", "chained"}));
  timers->AdvanceTo(Nanos(500));  // never backwards
  EXPECT_EQ(timers->Now(), Nanos(1025));
  // Only "c", due at 1030, is still waiting.
  EXPECT_EQ(timers->Pending(), 1u);
  timers->AdvanceTo(Nanos(1030));
  EXPECT_EQ(ran.back(), "c");
  EXPECT_EQ(timers->Pending(), 0u);
}

TEST(TimerService, ThreadRunsTasksWhenDueAndStopDropsTheRestAndJoins) {
  auto timers = NewTimerThread();
  std::atomic<int> ran{0};
  timers->After(1ms, [&] { ran++; });
  // The one-hour task stays pending until Stop drops it.
  timers->After(1h, [&] { ran += 100; });
  ASSERT_TRUE(trifix::WaitFor([&] { return ran.load() == 1; }));
  EXPECT_EQ(timers->Pending(), 1u);
  timers->Stop();
  EXPECT_EQ(timers->Pending(), 0u);
  timers->After(0ns, [&] { ran += 1000; });  // dropped after Stop
  timers->Stop();                            // idempotent
  EXPECT_EQ(ran.load(), 1);
}

// This passes only if Stop, called on the timer thread, returns without joining that same thread.
TEST(TimerService, StopFromATaskDoesNotWaitForItself) {
  auto timers = NewTimerThread();
  std::atomic<bool> done{false};
  timers->After(0ns, [&] {
    timers->Stop();
    done = true;
  });
  ASSERT_TRUE(trifix::WaitFor([&] { return done.load(); }));
}

// The cooldown on a driven clock: locked for exactly its length, with the same two lines.
TEST(Cooldown, EndsOnTheServiceClockWithItsLogLines) {
  trifix::LogCapture logs;
  trifix::Market m;
  auto timers = NewManualTimers(Nanos(0));
  m.forward->timers = timers.get();

  m.forward->Cooldown(10s);
  // No second end is scheduled, so Pending stays at 1.
  m.forward->Cooldown(10s);  // already cooling down: nothing changes, nothing logged
  EXPECT_TRUE(m.forward->OnCooldown.load());
  EXPECT_EQ(timers->Pending(), 1u);
  // The unlock falls exactly at 10 s: one nanosecond earlier the triangle is still locked.
  timers->AdvanceTo(Nanos(10s) - 1ns);
  EXPECT_TRUE(m.forward->OnCooldown.load());
  timers->AdvanceTo(Nanos(10s));
  EXPECT_FALSE(m.forward->OnCooldown.load());

  auto lines = logs.capture->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("\"message\":\"Triangle [BTCUSDC -> ETHBTC -> ETHUSDC] has been \\u001b[43mLOCKED"
                          "\\u001b[49m for 10 seconds.\""),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("\"message\":\"Triangle [BTCUSDC -> ETHBTC -> ETHUSDC] has been \\u001b[42mUNLOCKED"
                          "\\u001b[49m.\""),
            std::string::npos)
      << lines[1];
}

// The engine's discovery hands every triangle its service; stopping it drops waiting ends.
TEST(Cooldown, DiscoveredTrianglesUseTheEnginesService) {
  trifix::LogCapture logs;
  trifix::Market m;
  // The service must be set before Discover, which hands that pointer to every triangle it
  // creates.
  m.engine->Timers = NewManualTimers(Nanos(0));
  auto triangles = m.engine->Discover();
  ASSERT_FALSE(triangles.empty());
  for (const auto& t : triangles) EXPECT_EQ(t->timers, m.engine->Timers.get());
  triangles[0]->Cooldown(std::chrono::milliseconds(1));
  EXPECT_EQ(m.engine->Timers->Pending(), 1u);
  m.engine->Timers->Stop();
  EXPECT_EQ(m.engine->Timers->Pending(), 0u);
  // Stop dropped the scheduled end, so the triangle stays locked.
  EXPECT_TRUE(triangles[0]->OnCooldown.load()) << "a stopped service ends no cooldown";
}

}  // namespace
}  // namespace arbitrage
