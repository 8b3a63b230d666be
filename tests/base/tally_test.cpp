// Per-thread counters: every thread's adds are summed, also after the thread has ended.
#include "base/tally.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

utils::ThreadCounter first;
utils::ThreadCounter second;

TEST(ThreadCounter, SumsLiveAndEndedThreadsAndKeepsCountersApart) {
  const uint64_t before1 = first.Sum(), before2 = second.Sum();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 10000; ++i) first.Add();
      second.Add(3);
    });
  for (auto& t : threads) t.join();  // ended threads leave their counts behind
  first.Add(5);                      // and the calling thread's own cell counts too
  EXPECT_EQ(first.Sum() - before1, 40005u);
  EXPECT_EQ(second.Sum() - before2, 12u);
}

TEST(ThreadCounter, SumNeverGoesBackwardsWhileThreadsCountAndEnd) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&] {
      for (int round = 0; round < 50 && !stop; ++round) {
        std::thread([] { for (int i = 0; i < 1000; ++i) first.Add(); }).join();
      }
    });
  uint64_t last = first.Sum();
  for (int i = 0; i < 2000; ++i) {
    const uint64_t now = first.Sum();
    ASSERT_GE(now, last);
    last = now;
  }
  stop = true;
  for (auto& t : threads) t.join();
}

}  // namespace
