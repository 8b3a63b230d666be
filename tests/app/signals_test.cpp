// Signals in-process: catchers nest, SIGHUP is caught like SIGINT and SIGTERM, and SIGPIPE
// is ignored, so that a write to a pipe nobody reads fails instead of ending the process.
#include "app/signals.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Record {
  std::mutex mu;
  std::vector<std::string> got;  // "who signal count"
  std::function<void(int, int)> As(std::string who) {
    return [this, who](int signal, int count) {
      std::lock_guard lock(mu);
      got.push_back(who + " " + std::to_string(signal) + " " + std::to_string(count));
    };
  }
  // Waits (polling, with a generous deadline) until n signals have been reported.
  bool WaitFor(size_t n) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      {
        std::lock_guard lock(mu);
        if (got.size() >= n) return true;
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

TEST(Signals, TheNewestCatcherGetsThemAndTheOneBeneathAfterIt) {
  Record r;
  {
    SignalCatcher outer(r.As("outer"));
    {
      SignalCatcher inner(r.As("inner"));
      ASSERT_EQ(::raise(SIGHUP), 0);
      ASSERT_TRUE(r.WaitFor(1));
      ASSERT_EQ(::raise(SIGTERM), 0);
      ASSERT_TRUE(r.WaitFor(2));
    }
    ASSERT_EQ(::raise(SIGINT), 0);
    ASSERT_TRUE(r.WaitFor(3));
  }
  std::lock_guard lock(r.mu);
  EXPECT_EQ(r.got, (std::vector<std::string>{"inner " + std::to_string(SIGHUP) + " 1",
                                             "inner " + std::to_string(SIGTERM) + " 2",
                                             "outer " + std::to_string(SIGINT) + " 1"}));
}

TEST(Signals, BrokenPipeIsAnErrorNotTheEnd) {
  IgnoreBrokenPipes();
  ASSERT_EQ(::raise(SIGPIPE), 0);  // kill -PIPE: nothing happens
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  errno = 0;
  EXPECT_EQ(::write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(fds[1]);
}

}  // namespace
