// Price feeds: the seeded generator keeps cross rates consistent unless it
// injects a mispricing; the replay pushes recorded frames in order.
#include "feed.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "fixture.h"
#include "stream_sink.h"

namespace localx {
namespace {

using localx_test::A;

// Collects the events pushed to one in-process subscriber.
class Collector {
 public:
  explicit Collector(Exchange& ex, std::vector<std::string> streams) : ex_(ex) {
    id_ = ex.Subscribe(std::move(streams), false, [this](std::shared_ptr<const std::string> m) {
      std::lock_guard lock(mu_);
      events_.push_back(*m);
      cv_.notify_all();
    });
  }
  ~Collector() { ex_.Unsubscribe(id_); }
  bool WaitFor(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return events_.size() >= n; });
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  Exchange& ex_;
  int64_t id_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
};

MarketData TriangleMarket() {
  MarketData m = localx_test::SmallMarket();
  SymbolRules eth = m.symbols.at("BNBUSDC");
  eth.symbol = "ETHUSDC";
  eth.base = "ETH";
  m.symbols[eth.symbol] = eth;
  m.quotes.push_back({"ETHUSDC", A("1500"), A("10"), A("1500.5"), A("10")});
  return m;
}

// USDC -> ETH -> BTC -> USDC and the reverse cycle, at the current quotes.
std::pair<double, double> Cycles(const Exchange& ex) {
  Quote eu = *ex.GetQuote("ETHUSDC"), eb = *ex.GetQuote("ETHBTC"), bu = *ex.GetQuote("BTCUSDC");
  double forward = 1 / ToDouble(eu.ask) * ToDouble(eb.bid) * ToDouble(bu.bid);
  double reverse = 1 / ToDouble(bu.ask) / ToDouble(eb.ask) * ToDouble(eu.bid);
  return {forward, reverse};
}

TEST(FeedTest, GeneratorKeepsCrossRatesConsistent) {
  Exchange ex(TriangleMarket(), localx_test::Options());
  Collector events(ex, {"btcusdc@bookTicker", "ethusdc@bookTicker", "ethbtc@bookTicker"});
  Feed feed(ex);
  GeneratorOptions o;
  o.rate_hz = 500;
  o.seed = 7;
  o.step = 0.01;  // large moves, so that prices surely change
  ASSERT_EQ(feed.StartGenerator(o), "");
  ASSERT_TRUE(events.WaitFor(60));
  feed.Stop();
  auto [forward, reverse] = Cycles(ex);
  EXPECT_LE(forward, 1.0);
  EXPECT_LE(reverse, 1.0);
  EXPECT_NE(FormatAmount(ex.GetQuote("ETHBTC")->bid), "0.05000000");
  for (const std::string& e : events.Events()) {
    EXPECT_EQ(e.find("\"b\":\"0.00000000\""), std::string::npos) << e;
  }
}

TEST(FeedTest, InjectedMispricingOpensATriangle) {
  Exchange ex(TriangleMarket(), localx_test::Options());
  Collector events(ex, {"ethbtc@bookTicker"});
  Feed feed(ex);
  GeneratorOptions o;
  o.rate_hz = 500;
  o.inject_rate_hz = 500;  // every step ends with a mispriced cross
  o.seed = 3;
  ASSERT_EQ(feed.StartGenerator(o), "");
  ASSERT_TRUE(events.WaitFor(5));
  feed.Stop();
  EXPECT_GT(Cycles(ex).first, 1.01);
}

TEST(FeedTest, ReplaysRecordedFramesInOrder) {
  std::string path = ::testing::TempDir() + "/replay-" + std::to_string(::getpid()) + ".recv.tsv";
  {
    std::ofstream out(path);
    out << std::fixed;
    out << "recv_epoch_s\tframe\n";
    for (int i = 0; i < 3; ++i)
      out << 1617647603.0 + 0.01 * i << "\t"
          << R"({"stream":"btcusdc@bookTicker","data":{"u":9,"s":"BTCUSDC","b":")" << 100 + i
          << R"(.5","B":"1.0","a":")" << 101 + i << R"(","A":"2"}})" << "\n";
  }
  Exchange ex(localx_test::SmallMarket(), localx_test::Options());
  Collector events(ex, {"btcusdc@bookTicker"});
  Feed feed(ex);
  ASSERT_EQ(feed.StartReplay(path, 10), "");
  ASSERT_TRUE(events.WaitFor(3));
  auto got = events.Events();
  EXPECT_NE(got[0].find(R"("b":"100.50000000","B":"1.00000000","a":"101.00000000")"), std::string::npos) << got[0];
  EXPECT_NE(got[2].find(R"("b":"102.50000000")"), std::string::npos) << got[2];
  EXPECT_EQ(FormatAmount(ex.GetQuote("BTCUSDC")->ask), "103.00000000");
  std::remove(path.c_str());
  EXPECT_NE(feed.StartReplay("/nonexistent.jsonl", 1), "");
}

// Recorded frame i of BTCUSDC, and its line in a recording.
std::string RecordedFrame(int i) {
  return R"({"stream":"btcusdc@bookTicker","data":{"u":)" + std::to_string(i) +
         R"(,"s":"BTCUSDC","b":"100.5","B":"1.0","a":")" + std::to_string(101 + i) + R"(","A":"2"}})";
}

std::string RecordingLine(int i) {
  std::string escaped;
  for (char c : RecordedFrame(i)) escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
  return R"({"recv_ns":)" + std::to_string(1700000000000000000LL + i * 1000) + R"(,"frame":")" + escaped + "\"}\n";
}

// A recording directory (a gzip file, then a plain one, in name order) replayed at full
// speed: combined streams get each frame exactly as recorded, single streams its event.
TEST(FeedTest, ReplaysARecordingDirectoryExactlyAsRecorded) {
  const std::string dir = ::testing::TempDir() + "/recording-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  {
    gzFile gz = gzopen((dir + "/frames-000001.jsonl.gz").c_str(), "wb");
    for (int i = 0; i < 2; ++i) gzputs(gz, RecordingLine(i).c_str());
    gzclose(gz);
    std::ofstream(dir + "/frames-000002.jsonl") << RecordingLine(2) << RecordingLine(3);
  }
  Exchange ex(localx_test::SmallMarket(), localx_test::Options());
  Collector single(ex, {"btcusdc@bookTicker"});
  std::vector<std::string> combined;
  std::mutex mu;
  int64_t id = ex.Subscribe({"ethusdc@bookTicker", "btcusdc@bookTicker"}, true,
                            [&](std::shared_ptr<const std::string> m) {
                              std::lock_guard lock(mu);
                              combined.push_back(*m);
                            });
  Feed feed(ex);
  std::vector<std::string> reports;
  ASSERT_EQ(feed.StartReplay(ReplayOptions{dir, 0, false, 2, 0, [&](const std::string& r) {
              std::lock_guard lock(mu);
              reports.push_back(r);
            }}),
            "");
  ASSERT_TRUE(single.WaitFor(4));
  feed.Stop();
  ex.Unsubscribe(id);
  std::lock_guard lock(mu);
  ASSERT_EQ(combined.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(combined[i], RecordedFrame(i));
    std::string data = RecordedFrame(i).substr(RecordedFrame(i).find(R"("data":)") + 7);
    EXPECT_EQ(single.Events()[i], data.substr(0, data.size() - 1));
  }
  EXPECT_EQ(FormatAmount(ex.GetQuote("BTCUSDC")->ask), "104.00000000");
  EXPECT_EQ(reports, (std::vector<std::string>{"replay started", "replay finished: 4 frames"}));
  std::filesystem::remove_all(dir);
}

// At full speed the replay waits for a stream connection that takes its frames
// slowly: the connection is never dropped, gets every frame in order, and its
// backlog stays within its limit plus one batch.
TEST(FeedTest, AReplayAtFullSpeedWaitsForASlowStream) {
  const std::string dir = ::testing::TempDir() + "/slow-recording-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  const int n = 3000;
  {
    std::ofstream out(dir + "/frames-000001.jsonl");
    for (int i = 0; i < n; ++i) out << RecordingLine(i);
  }
  Exchange ex(localx_test::SmallMarket(), localx_test::Options());
  const size_t limit = 2048;
  std::atomic<bool> overflow{false};
  auto sink = std::make_shared<ConnectionSink>(limit, [&](SinkEvent e) {
    if (e == SinkEvent::kOverflow) overflow = true;
  });
  int64_t id = ex.Subscribe({"btcusdc@bookTicker"}, true, sink);
  Feed feed(ex);
  ASSERT_EQ(feed.StartReplay(ReplayOptions{dir, 0, false, 0, 0, {}}), "");
  // The writer's side: one frame at a time, as a slow connection would.
  int got = 0;
  size_t most = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (got < n && !overflow && std::chrono::steady_clock::now() < deadline) {
    most = std::max(most, sink->BacklogBytes());
    std::shared_ptr<const std::string> frame = sink->Next();
    if (!frame) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      continue;
    }
    ASSERT_EQ(*frame, RecordedFrame(got));
    ++got;
    if (sink->Written()) ex.RoomMade();
  }
  feed.Stop();
  ex.Unsubscribe(id);
  EXPECT_FALSE(overflow);
  EXPECT_EQ(got, n);
  EXPECT_LE(most, limit + 64 * RecordedFrame(n).size());
  EXPECT_GT(most, limit / 2);  // the backlog did fill: the replay had to wait
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace localx
