#include "base/periodic.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace std::chrono_literals;
using utils::PeriodicTask;
using Phase = PeriodicTask::Phase;

TEST(PeriodicTask, NextDueAfterOnTimeAndLateCalls) {
  const PeriodicTask::Clock::time_point t0{};
  struct Case {
    Phase phase;
    PeriodicTask::Clock::duration taken;
    PeriodicTask::Clock::duration want;
  };
  const Case cases[] = {
      {Phase::kKeepPhase, 0s, 5s},      // first tick one period after the start
      {Phase::kKeepPhase, 5s, 10s},     // a tick taken on time: the next one on schedule
      {Phase::kKeepPhase, 7s, 10s},     // a late take still keeps the schedule
      {Phase::kKeepPhase, 17s, 20s},    // ticks at 10 s and 15 s fell into a long call: not caught up
      {Phase::kKeepPhase, -1s, 5s},
      {Phase::kRestartPhase, 5s, 10s},  // on time: the same schedule as above
      {Phase::kRestartPhase, 7s, 12s},  // late: counted again from the late call
      {Phase::kRestartPhase, 17s, 22s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PeriodicTask::NextDue(c.phase, t0, 5s, t0 + c.taken) - t0, c.want)
        << (c.phase == Phase::kKeepPhase ? "keep " : "restart ") << (c.taken / 1s);
  }
}

TEST(PeriodicTask, CallsUntilStoppedNeverOverlappingAndNoneAfterStop) {
  for (Phase phase : {Phase::kKeepPhase, Phase::kRestartPhase}) {
    std::atomic<int> calls{0}, running{0}, overlaps{0};
    PeriodicTask task;
    EXPECT_FALSE(task.Running());
    task.Start(2ms, phase, [&] {
      if (running.fetch_add(1) != 0) overlaps.fetch_add(1);
      std::this_thread::sleep_for(3ms);  // longer than the period: ticks fall due meanwhile
      running.fetch_sub(1);
      calls.fetch_add(1);
    });
    EXPECT_TRUE(task.Running());
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (calls.load() < 4 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    task.Stop();
    EXPECT_FALSE(task.Running());
    const int done = calls.load();
    EXPECT_GE(done, 4);
    EXPECT_EQ(overlaps.load(), 0);
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(calls.load(), done);  // nothing after the stop
    task.Stop();                    // idempotent
  }
}

TEST(PeriodicTask, StopFromInsideTheCallEndsTheTask) {
  std::atomic<int> calls{0};
  PeriodicTask task;
  task.Start(1ms, Phase::kKeepPhase, [&] {
    calls.fetch_add(1);
    task.Stop();
  });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (calls.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(calls.load(), 1);
  task.Stop();  // joins the ended thread
  EXPECT_FALSE(task.Running());
}

}  // namespace
