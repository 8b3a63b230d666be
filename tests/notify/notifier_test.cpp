// The notifier's queue, retries, timers and failure log, over a stand-in transport: events go
// out in order from the notifier's own thread, a halt or a slow stream is said once, a failed
// sell once per quiet period, only failures that may pass are retried, a failure is logged at
// most once a minute, a full queue drops instead of waiting, and the stop never hangs on a
// receiver that does not answer.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "notify/notifier.h"
#include "support/capture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Records every body; answers with the statuses given in turn (then the last one again), or
// holds every Post until released or aborted.
class StandIn : public notify::Transport {
 public:
  // Status codes answered in turn; 0 returns a connection error with no code, and once the list
  // runs out the last code repeats.
  std::vector<int> statuses{200};
  // While true, each Post blocks after recording its body until Release or Abort.
  bool hold = false;

  // The body is recorded and waiters woken before any hold, so WaitFor sees a post that is still
  // held; an aborted hold returns status 0 with an error.
  notify::PostResult Post(const std::string& body, Clock::time_point) override {
    std::unique_lock lk(mu_);
    bodies_.push_back(body);
    cv_.notify_all();
    if (hold) {
      cv_.wait(lk, [&] { return !hold || aborted_; });
      if (aborted_) return {0, utils::Error("aborted")};
    }
    // The index stops at the last entry: with statuses {429, 200}, the second and every later post
    // get 200.
    const int status = statuses[std::min(next_++, statuses.size() - 1)];
    if (status == 0) return {0, utils::Error("connect: Connection refused")};
    // Any code of 300 or more comes back with both the code and an error.
    if (status >= 300) return {status, utils::Error("answered HTTP " + std::to_string(status))};
    return {status, {}};
  }
  // aborted_ is never reset, so every post held now or later returns at once.
  void Abort() override {
    std::lock_guard lk(mu_);
    aborted_ = true;
    cv_.notify_all();
  }
  void Release() {
    std::lock_guard lk(mu_);
    hold = false;
    cv_.notify_all();
  }
  std::vector<std::string> Bodies() const {
    std::lock_guard lk(mu_);
    return bodies_;
  }
  // Counts over a copy taken under the lock, so a body can be counted at most once however often
  // needle occurs in it.
  int Count(const std::string& needle) const {
    int n = 0;
    for (const auto& b : Bodies()) n += b.find(needle) != std::string::npos;
    return n;
  }
  // Waits up to 30 seconds on the condition variable Post signals, for count bodies containing
  // needle; returns false on time-out.
  bool WaitFor(const std::string& needle, int count = 1) const {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 30s, [&] {
      int n = 0;
      for (const auto& b : bodies_) n += b.find(needle) != std::string::npos;
      return n >= count;
    });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> bodies_;
  size_t next_ = 0;
  bool aborted_ = false;
};

struct Fixture {
  notify::Options options;
  StandIn* transport = nullptr;
  std::unique_ptr<notify::Notifier> notifier;
  const Clock::time_point start = Clock::now();
  std::atomic<int64_t> shiftNs{0};  // the injected clock: start + shift (read by the notifier's thread)

  // Moves only the injected clock; nothing sleeps, so minute-long rules are tested at once.
  void Advance(Clock::duration d) { shiftNs += std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(); }

  explicit Fixture(std::function<void(notify::Options&, StandIn&)> adjust = {}) {
    options.shownAddress = "https://hooks.example";
    // A 1 ms wait between attempts keeps the retry cases quick.
    options.retryWait = 1ms;
    options.now = [this] { return start + std::chrono::nanoseconds(shiftNs.load()); };
    auto t = std::make_unique<StandIn>();
    // Taken before the unique_ptr moves into the notifier; it stays valid only while notifier
    // lives.
    transport = t.get();
    // adjust runs before the notifier is built, so its options and transport settings are in place
    // from the start.
    if (adjust) adjust(options, *t);
    notifier = std::make_unique<notify::Notifier>(options, std::move(t));
  }
  static notify::Event Event(const std::string& kind) {
    return {kind, std::chrono::system_clock::now(), "", "text of " + kind, {}};
  }
};

TEST(Notifier, EventsGoOutInOrder) {
  Fixture f;
  for (const char* kind : {"started", "position_opened", "position_closed"}) f.notifier->Push(Fixture::Event(kind));
  // The assertions that follow expect all four bodies posted and counted as sent by the time
  // Finish returns.
  f.notifier->Finish(Fixture::Event("stopped"));
  const auto bodies = f.transport->Bodies();
  ASSERT_EQ(bodies.size(), 4u);
  const char* order[] = {"\"started\"", "\"position_opened\"", "\"position_closed\"", "\"stopped\""};
  for (size_t i = 0; i < 4; ++i) EXPECT_NE(bodies[i].find(order[i]), std::string::npos) << bodies[i];
  EXPECT_EQ(f.notifier->Totals().sent, 4u);
}

TEST(Notifier, AHaltIsSaidOnceAndEndsWhenSettledOrOverTime) {
  Fixture f;
  // A wait of 0 ms holds the subject until HaltEnd settles it; a second halt on the same subject
  // sends nothing.
  f.notifier->Halt("BTCUSDC", "outcome of order x unknown", 0ms);
  f.notifier->Halt("BTCUSDC", "outcome of order y unknown", 0ms);  // halted already
  // A timed halt ends by itself; the second call lengthens it instead of sending another halt.
  f.notifier->Halt("orders", "rate limit (HTTP 429)", 300ms);
  f.notifier->Halt("orders", "rate limit (HTTP 429)", 400ms);  // extends the running pause
  // The orders halt must end without any HaltEnd, within 30 seconds.
  ASSERT_TRUE(f.transport->WaitFor("\"halt_end\"")) << ::testing::PrintToString(f.transport->Bodies());
  f.notifier->HaltEnd("ETHBTC", "never halted");  // nothing to end
  f.notifier->HaltEnd("BTCUSDC", "the outcome of order x is known");
  f.notifier->HaltEnd("BTCUSDC", "the outcome of order y is known");  // ended already
  f.notifier->Finish(Fixture::Event("stopped"));
  // Two halts (BTCUSDC and orders) and two ends (the timed one and the first HaltEnd on BTCUSDC)
  // are all that go out.
  EXPECT_EQ(f.transport->Count("\"event\":\"halt\""), 2);
  EXPECT_EQ(f.transport->Count("halted until this is settled: outcome of order x unknown"), 1);
  EXPECT_EQ(f.transport->Count("\"subject\":\"orders\""), 2);  // its halt and its end
  EXPECT_EQ(f.transport->Count("Trading on BTCUSDC resumes: the outcome of order x is known"), 1);
  EXPECT_EQ(f.transport->Count("\"event\":\"halt_end\""), 2);
}

TEST(Notifier, AStreamIsSaidOnlyWhenDownLongerThanTheThreshold) {
  // A stream is reported only after staying down 200 ms without StreamUp.
  Fixture f([](notify::Options& o, StandIn&) { o.streamDownAfter = 200ms; });
  f.notifier->StreamDown("stream 1 (3 symbols)", "read: end of stream");
  f.notifier->StreamUp("stream 1 (3 symbols)");  // back before the threshold: nothing said
  f.notifier->StreamDown("stream 2 (150 symbols)", "ping unanswered");
  // Stream 2 stays down past the threshold, so its stream_down goes out.
  ASSERT_TRUE(f.transport->WaitFor("\"stream_down\""));
  f.notifier->StreamDown("stream 2 (150 symbols)", "again");  // still the same outage
  f.notifier->StreamUp("stream 2 (150 symbols)");
  f.notifier->Finish(Fixture::Event("stopped"));
  EXPECT_EQ(f.transport->Count("stream 1"), 0) << ::testing::PrintToString(f.transport->Bodies());
  EXPECT_EQ(f.transport->Count("\"event\":\"stream_down\",\"time\""), 1);
  EXPECT_EQ(f.transport->Count("(ping unanswered)"), 1);
  // Only the stream that was reported down gets a stream_up, so there is one.
  EXPECT_EQ(f.transport->Count("\"event\":\"stream_up\""), 1);
}

TEST(Notifier, AFailedSellIsSaidOncePerQuietPeriodPerSymbol) {
  // After a report on a symbol, further failed sells on it within 5 minutes are not sent.
  Fixture f([](notify::Options& o, StandIn&) { o.sellQuiet = 5min; });
  f.notifier->SellFailed("BTCUSDC", "insufficient balance", 1);
  f.Advance(1min);
  f.notifier->SellFailed("BTCUSDC", "insufficient balance", 2);  // quiet
  f.notifier->SellFailed("ETHUSDC", "insufficient balance", 1);  // another symbol
  f.Advance(5min);
  // Six minutes after the first report the quiet period is over, and the count passed in, 7,
  // appears in the text.
  f.notifier->SellFailed("BTCUSDC", "insufficient balance", 7);
  f.notifier->Finish(Fixture::Event("stopped"));
  EXPECT_EQ(f.transport->Count("\"subject\":\"BTCUSDC\""), 2);
  EXPECT_EQ(f.transport->Count("(7 times in a row)"), 1);
  EXPECT_EQ(f.transport->Count("\"subject\":\"ETHUSDC\""), 1);
}

// With three attempts, 503, 429 and no answer are retried up to the limit while 404, 400 and 301
// stop after one post; an event never delivered counts once as failed.
TEST(Notifier, OnlyFailuresThatMayPassAreRetried) {
  struct Case {
    std::vector<int> statuses;
    size_t posts;
    uint64_t sent, failed;
  };
  const Case cases[] = {
      {{503, 503, 200}, 3, 1, 0},
      {{429, 200}, 2, 1, 0},
      {{0, 0, 0}, 3, 0, 1},  // no answer, every attempt
      {{404}, 1, 0, 1},
      {{400}, 1, 0, 1},
      {{301}, 1, 0, 1},
  };
  for (const auto& c : cases) {
    Fixture f([&](notify::Options& o, StandIn& t) {
      o.attempts = 3;
      t.statuses = c.statuses;
    });
    f.notifier->Finish(Fixture::Event("stopped"));
    EXPECT_EQ(f.transport->Bodies().size(), c.posts) << c.statuses[0];
    EXPECT_EQ(f.notifier->Totals().sent, c.sent) << c.statuses[0];
    EXPECT_EQ(f.notifier->Totals().failed, c.failed) << c.statuses[0];
  }
}

TEST(Notifier, AFailureIsLoggedAtMostOncePerMinute) {
  auto logs = std::make_shared<capture::CaptureWriter>();
  logger::Log().SetWriter(logs);
  {
    // One attempt per event and every answer 500, so each event fails exactly once.
    Fixture f([](notify::Options& o, StandIn& t) {
      o.attempts = 1;
      t.statuses = {500};
    });
    for (int i = 0; i < 5; ++i) f.notifier->Push(Fixture::Event("position_opened"));
    // A failure is counted and its warning decided together: wait for the fifth.
    const auto deadline = Clock::now() + 30s;
    while (f.notifier->Totals().failed < 5 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(f.notifier->Totals().failed, 5u);
    // Past the minute since the first warning, the sixth failure warns again and reports 5: itself
    // and the four held back.
    f.Advance(61s);
    f.notifier->Push(Fixture::Event("position_closed"));
    ASSERT_TRUE(f.transport->WaitFor("position_closed"));
    // The stopped event fails as the seventh, which only the closing totals line shows.
    f.notifier->Finish(Fixture::Event("stopped"));
  }
  // Replaced before counting, so nothing else writes into logs.
  logger::Log().SetWriter(std::make_shared<capture::CaptureWriter>());
  EXPECT_EQ(logs->Count("Notification to https://hooks.example not delivered: answered HTTP 500"), 2)
      << ::testing::PrintToString(logs->Lines());
  EXPECT_EQ(logs->Count("(1 not delivered since the last such warning)"), 1);
  EXPECT_EQ(logs->Count("(5 not delivered since the last such warning)"), 1);
  EXPECT_EQ(logs->Count("Notifications to https://hooks.example: 0 sent, 7 not delivered"), 1);
}

TEST(Notifier, AFullQueueDropsInsteadOfWaiting) {
  Fixture f([](notify::Options& o, StandIn& t) {
    // Room for 4 waiting events; started is already off the queue and held, so 4 of the next 10
    // wait and 6 are dropped.
    o.queueLimit = 4;
    t.hold = true;
  });
  f.notifier->Push(Fixture::Event("started"));
  ASSERT_TRUE(f.transport->WaitFor("started"));  // taken off the queue, held by the receiver
  for (int i = 0; i < 10; ++i) f.notifier->Push(Fixture::Event("position_opened"));  // returns at once
  // Every Push returned without waiting, so the 6 drops are counted before Release.
  EXPECT_EQ(f.notifier->Totals().dropped, 6u);
  f.transport->Release();
  ASSERT_TRUE(f.transport->WaitFor("position_opened", 4));
  f.notifier->Finish(Fixture::Event("stopped"));
  // Sent: started, the 4 queued events and stopped.
  EXPECT_EQ(f.notifier->Totals().sent, 6u);
  EXPECT_EQ(f.notifier->Totals().dropped, 6u);
  EXPECT_EQ(f.transport->Count("position_opened"), 4);
}

TEST(Notifier, TheStopGivesUpOnAReceiverThatNeverAnswers) {
  Fixture f([](notify::Options& o, StandIn& t) {
    // Finish waits at most 200 ms on a receiver that never answers.
    o.stopGrace = 200ms;
    t.hold = true;
  });
  f.notifier->Push(Fixture::Event("started"));
  f.notifier->Push(Fixture::Event("position_opened"));
  // Finish runs on its own thread, so a hang fails the wait below instead of blocking the test.
  auto finished = std::async(std::launch::async, [&] { f.notifier->Finish(Fixture::Event("stopped")); });
  ASSERT_EQ(finished.wait_for(60s), std::future_status::ready) << "the stop waits on the receiver";
  const auto totals = f.notifier->Totals();
  EXPECT_EQ(totals.sent, 0u);
  // All three events end failed or dropped and none sent; how they split between the two is not
  // fixed here.
  EXPECT_EQ(totals.failed + totals.dropped, 3u);
  f.notifier->Push(Fixture::Event("position_closed"));  // after the stop: dropped quietly
  EXPECT_EQ(f.transport->Count("position_closed"), 0);
}

}  // namespace
