// Streams that heal: backoff, the connection limit, reopening, renewal and stopping,
// against loopback WebSocket servers, with a clock that jumps instead of waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "client/stream_keeper.h"
#include "stand_ins.h"

namespace {

using namespace std::chrono_literals;
using client::KeeperEvent;
using standin::WaitFor;
using standin::WsListener;
using ms = std::chrono::milliseconds;

std::string event(int u) {
  return R"({"u":)" + std::to_string(u) + R"(,"s":"BNBUSDT","b":"1.0","B":"2.0","a":"3.0","A":"4.0"})";
}

// Waits jump to their deadline (and are recorded) when the deadline is not after
// jumpUntil; later deadlines, and waits without one, are waited for in real time.
class FakeClock : public client::StreamClock {
 public:
  explicit FakeClock(double random = 0.5) : random_(random) {}

  client::SteadyTime Now() override {
    std::lock_guard lock(mu_);
    return now_;
  }
  bool WaitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, client::SteadyTime deadline,
                 const std::function<bool()>& pred) override {
    while (!pred()) {
      {
        std::lock_guard lock(mu_);
        if (now_ >= deadline) return false;
        if (deadline <= jumpUntil_) {
          waits_.push_back(std::chrono::duration_cast<ms>(deadline - now_));
          now_ = deadline;
          continue;
        }
      }
      cv.wait_for(lk, 2ms);
    }
    return true;
  }
  double Random() override { return random_; }

  void JumpUntil(client::SteadyTime t) {
    std::lock_guard lock(mu_);
    jumpUntil_ = t;
  }
  std::vector<ms> Waits() {
    std::lock_guard lock(mu_);
    return waits_;
  }

 private:
  std::mutex mu_;
  client::SteadyTime now_ = client::SteadyTime() + std::chrono::hours(1);
  client::SteadyTime jumpUntil_ = client::SteadyTime::max() - std::chrono::hours(1);
  std::vector<ms> waits_;
  double random_;
};

// What the keeper reported, and a connector to a listener.
struct Harness {
  std::mutex mu;
  std::vector<client::KeeperNotice> notices;
  std::atomic<int> events{0};

  client::KeeperHooks hooks(std::function<utils::Error()> refresh = {}) {
    client::KeeperHooks h;
    h.notify = [this](const client::KeeperNotice& n) {
      std::lock_guard lock(mu);
      notices.push_back(n);
    };
    h.refresh = std::move(refresh);
    return h;
  }
  client::StreamConnector connector(const std::string& address) {
    return [this, address](const std::shared_ptr<client::OpenCancel>& cancel) {
      client::StreamOptions o;
      o.cancel = cancel;
      o.reportEnd = false;
      o.openTimeout = 5s;
      return client::OpenBookTickerStream(
          address + "/ws", "BNBUSDT", [this](const client::BookTickerEvent&) { ++events; },
          [](const utils::Error&) {}, o);
    };
  }
  int count(KeeperEvent e) {
    std::lock_guard lock(mu);
    int n = 0;
    for (const auto& x : notices) n += x.event == e;
    return n;
  }
  std::vector<KeeperEvent> kinds() {
    std::lock_guard lock(mu);
    std::vector<KeeperEvent> out;
    for (const auto& x : notices) out.push_back(x.event);
    return out;
  }
};

auto bigLimiter() { return std::make_shared<client::ConnectionLimiter>(1000, std::chrono::minutes(5)); }

TEST(Backoff, FullJitterBelowADoublingCap) {
  struct Case {
    int n;
    double random;
    long long want;
  } cases[] = {
      {0, 0.0, 0},     {0, 0.5, 500},    {0, 0.999, 999},    {1, 0.999, 1998},   {2, 0.5, 2000},
      {5, 0.999, 31968}, {6, 0.999, 59940}, {100, 0.999, 59940}, {100, 1.0, 59999}, {3, -1.0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "n=" << c.n << " random=" << c.random);
    EXPECT_EQ(client::BackoffDelay(c.n, 1s, 60s, c.random).count(), c.want);
  }
}

TEST(ConnectionLimiter, CountsAttemptsInASlidingWindow) {
  client::ConnectionLimiter limiter(3, 1000ms);
  const client::SteadyTime t0{std::chrono::hours(1)};
  EXPECT_EQ(limiter.Acquire(t0), t0);
  EXPECT_EQ(limiter.Acquire(t0 + 10ms), t0 + 10ms);
  EXPECT_EQ(limiter.Acquire(t0 + 20ms), t0 + 20ms);
  // Full: the next slot frees when the first attempt leaves the window; nothing is counted.
  EXPECT_EQ(limiter.Acquire(t0 + 30ms), t0 + 1000ms);
  EXPECT_EQ(limiter.Acquire(t0 + 999ms), t0 + 1000ms);
  EXPECT_EQ(limiter.Acquire(t0 + 1000ms), t0 + 1000ms);
  EXPECT_EQ(limiter.Acquire(t0 + 1001ms), t0 + 1010ms);
  EXPECT_EQ(client::ConnectionLimiter::Process(), client::ConnectionLimiter::Process()) << "one per process";
}

// Reads until the client goes away (pings are answered meanwhile).
void drain(WsListener::WS& ws) {
  boost::beast::flat_buffer b;
  boost::beast::error_code ec;
  while (!ec) ws.read(b, ec);
}

// A connection that delivers and then ends resets the backoff; connections that end
// without delivering anything double it, up to the cap.
TEST(StreamKeeper, ReopensWithExponentialBackoffThatResetsAfterAWorkingConnection) {
  WsListener server([](WsListener::WS& ws, int i) {
    if (i >= 1 && i <= 4) return ws.close(boost::beast::websocket::close_code::try_again_later);
    ws.write(boost::asio::buffer(event(i)));
    if (i == 0 || i == 5) return ws.close(boost::beast::websocket::close_code::going_away);
    drain(ws);
  });
  auto clock = std::make_shared<FakeClock>(0.999);
  Harness h;
  std::atomic<int> refreshes{0};
  client::StreamKeeper keeper(h.connector(server.Address()), {}, h.hooks([&] {
    ++refreshes;
    return utils::Error();
  }),
                              clock, bigLimiter());
  ASSERT_FALSE(keeper.Open());
  std::thread runner([&] { keeper.Run(); });
  ASSERT_TRUE(WaitFor([&] { return h.count(KeeperEvent::kReopened) == 6 && h.events.load() == 3; }));
  // The last connection stays: its refresh follows.
  ASSERT_TRUE(WaitFor([&] { return refreshes.load() >= 1 && h.kinds().back() == KeeperEvent::kRefreshed; }));
  keeper.Stop();
  runner.join();

  EXPECT_EQ(clock->Waits(), (std::vector<ms>{999ms, 1998ms, 3996ms, 7992ms, 15984ms, 999ms}));
  EXPECT_EQ(h.count(KeeperEvent::kDropped), 6);
  EXPECT_EQ(keeper.Connections(), 7);
  EXPECT_EQ(server.Accepted(), 7);
  // Each reopen names the drop it follows.
  std::vector<std::string> reasons;
  {
    std::lock_guard lock(h.mu);
    for (const auto& n : h.notices)
      if (n.event == KeeperEvent::kReopened) reasons.push_back(n.err.Text());
  }
  const std::string going = "stream closed by the exchange: 1001", later = "stream closed by the exchange: 1013";
  EXPECT_EQ(reasons, (std::vector<std::string>{going, later, later, later, later, going}));
}

TEST(StreamKeeper, FailedRefreshIsRetriedWithBackoff) {
  WsListener server([](WsListener::WS& ws, int i) {
    ws.write(boost::asio::buffer(event(i)));
    if (i == 0) return ws.close(boost::beast::websocket::close_code::going_away);
    drain(ws);
  });
  auto clock = std::make_shared<FakeClock>(0.999);
  Harness h;
  std::atomic<int> refreshes{0};
  client::StreamKeeper keeper(h.connector(server.Address()), {}, h.hooks([&] {
    return ++refreshes == 1 ? utils::Error("snapshot unavailable") : utils::Error();
  }),
                              clock, bigLimiter());
  ASSERT_FALSE(keeper.Open());
  std::thread runner([&] { keeper.Run(); });
  ASSERT_TRUE(WaitFor([&] { return h.count(KeeperEvent::kRefreshed) == 1; }));
  keeper.Stop();
  runner.join();
  EXPECT_EQ(h.kinds(), (std::vector<KeeperEvent>{KeeperEvent::kDropped, KeeperEvent::kReopened,
                                                  KeeperEvent::kRefreshFailed, KeeperEvent::kRefreshed}));
  EXPECT_EQ(clock->Waits(), (std::vector<ms>{999ms, 999ms}));
  std::lock_guard lock(h.mu);
  EXPECT_EQ(h.notices[2].err.Text(), "snapshot unavailable");
  EXPECT_EQ(h.notices[2].retryIn, 999ms);
}

// Every attempt, the first one included, takes a slot of the limiter: the third waits
// until the first has left the window.
TEST(StreamKeeper, WaitsForTheConnectionLimit) {
  WsListener server([](WsListener::WS& ws, int i) {
    if (i < 2) return ws.close(boost::beast::websocket::close_code::going_away);
    drain(ws);
  });
  auto clock = std::make_shared<FakeClock>(0.5);
  Harness h;
  auto limiter = std::make_shared<client::ConnectionLimiter>(2, std::chrono::minutes(5));
  client::StreamKeeper keeper(h.connector(server.Address()), {}, h.hooks(), clock, limiter);
  ASSERT_FALSE(keeper.Open());
  std::thread runner([&] { keeper.Run(); });
  ASSERT_TRUE(WaitFor([&] { return h.count(KeeperEvent::kReopened) == 2; }));
  keeper.Stop();
  runner.join();
  EXPECT_EQ(clock->Waits(), (std::vector<ms>{500ms, 1000ms, 298500ms}));
  EXPECT_EQ(server.Accepted(), 3);
}

// Before the age limit a new connection is opened first and the old one closed after:
// the old connection is still open when the new one is accepted.
TEST(StreamKeeper, RenewsAnOldConnectionWithoutAGap) {
  std::atomic<int> acceptedWhenFirstClosed{0};
  WsListener* self = nullptr;
  WsListener server([&](WsListener::WS& ws, int i) {
    ws.write(boost::asio::buffer(event(i)));
    drain(ws);
    if (i == 0) acceptedWhenFirstClosed = self->Accepted();
  });
  self = &server;
  auto clock = std::make_shared<FakeClock>();
  clock->JumpUntil(clock->Now() + 15s);  // one renewal, not a second
  Harness h;
  client::KeeperSettings settings;
  settings.renewAfter = 10s;
  client::StreamKeeper keeper(h.connector(server.Address()), settings, h.hooks(), clock, bigLimiter());
  ASSERT_FALSE(keeper.Open());
  std::thread runner([&] { keeper.Run(); });
  ASSERT_TRUE(WaitFor([&] { return h.count(KeeperEvent::kRenewed) == 1 && h.events.load() == 2; }));
  ASSERT_TRUE(WaitFor([&] { return acceptedWhenFirstClosed.load() != 0; }));
  keeper.Stop();
  runner.join();
  EXPECT_EQ(acceptedWhenFirstClosed.load(), 2);
  EXPECT_EQ(h.kinds(), std::vector<KeeperEvent>{KeeperEvent::kRenewed});
  EXPECT_EQ(clock->Waits(), std::vector<ms>{10000ms});
  EXPECT_EQ(keeper.Connections(), 2);
}

TEST(StreamKeeper, WithoutReconnectionAnEndedStreamStaysClosed) {
  WsListener server([](WsListener::WS& ws, int i) {
    ws.write(boost::asio::buffer(event(i)));
    ws.close(boost::beast::websocket::close_code::going_away);
  });
  Harness h;
  client::KeeperSettings settings;
  settings.reconnect = false;
  settings.renewAfter = 1ms;  // no renewal either
  client::StreamKeeper keeper(h.connector(server.Address()), settings, h.hooks(), std::make_shared<FakeClock>(),
                              bigLimiter());
  ASSERT_FALSE(keeper.Open());
  keeper.Run();  // returns by itself
  EXPECT_EQ(h.kinds(), std::vector<KeeperEvent>{KeeperEvent::kDropped});
  EXPECT_EQ(keeper.Connections(), 1);
  EXPECT_EQ(server.Accepted(), 1);
}

// A drop wakes the keeper by itself; stopping never waits on the network or on a backoff.
TEST(StreamKeeper, StopCancelsAHangingOpenAndALongBackoff) {
  {
    standin::SilentTcpServer hanging;
    Harness h;
    client::StreamKeeper keeper(h.connector(hanging.Address()), {}, h.hooks(), client::RealStreamClock(),
                                bigLimiter());
    utils::Error err;
    std::atomic<bool> returned{false};
    std::thread opener([&] {
      err = keeper.Open();
      returned = true;
    });
    ASSERT_TRUE(WaitFor([&] { return hanging.Held() == 1; }));
    keeper.Stop();
    EXPECT_TRUE(WaitFor([&] { return returned.load(); }));
    opener.join();
    EXPECT_EQ(err.Text(), "stream open cancelled") << "ended by the stop, not by the open timeout";
  }
  {
    WsListener server([](WsListener::WS& ws, int) {
      std::this_thread::sleep_for(100ms);  // the keeper is waiting by then
      ws.close(boost::beast::websocket::close_code::going_away);
    });
    Harness h;
    client::KeeperSettings settings;
    settings.backoffMin = settings.backoffMax = std::chrono::hours(1);
    // The real clock, without polling: the drop must wake the keeper by itself.
    struct HalfwayClock : client::StreamClock {
      double Random() override { return 0.5; }
    };
    client::StreamKeeper keeper(h.connector(server.Address()), settings, h.hooks(), std::make_shared<HalfwayClock>(),
                                bigLimiter());
    ASSERT_FALSE(keeper.Open());
    std::atomic<bool> returned{false};
    std::thread runner([&] {
      keeper.Run();
      returned = true;
    });
    ASSERT_TRUE(WaitFor([&] { return h.count(KeeperEvent::kDropped) == 1; }));
    keeper.Stop();
    EXPECT_TRUE(WaitFor([&] { return returned.load(); }));  // long before the hour of backoff
    runner.join();
    EXPECT_EQ(h.count(KeeperEvent::kReopened), 0);
  }
}

}  // namespace
