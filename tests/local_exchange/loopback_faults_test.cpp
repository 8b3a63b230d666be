// Fault switches and slow consumers over loopback: stream closes, silence,
// the bounded backlog, waiting pushes, and spoiled REST answers on the wire.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "fixture.h"
#include "net_client.h"
#include "server.h"

namespace localx {
namespace {

using localx_test::A;
using localx_test::Http;
using localx_test::WsClient;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;

template <class Pred>
bool Eventually(Pred pred) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// n quotes of BTCUSDC with distinct bids.
std::vector<Quote> Quotes(int n) {
  std::vector<Quote> out;
  for (int i = 0; i < n; ++i) out.push_back({"BTCUSDC", A("30000") + i * kUnit / 100, A("1"), A("40000"), A("1")});
  return out;
}

class LoopbackFaultsTest : public ::testing::Test {
 protected:
  void Start(size_t backlog = ServerOptions{}.stream_backlog_bytes) {
    ServerOptions o;
    o.stream_backlog_bytes = backlog;
    server_ = std::make_unique<Server>(ex_, o);
    ASSERT_EQ(server_->Start(), "");
  }
  void SetUp() override { Start(); }
  uint16_t port() const { return server_->port(); }
  void Set(const std::string& json) { ASSERT_EQ(ex_.ApplyFaultsJson(json), "") << json; }
  void Push(int n = 1) { ex_.SetQuotes(Quotes(n)); }

  Exchange ex_{localx_test::SmallMarket(), localx_test::Options()};
  std::unique_ptr<Server> server_;
};

TEST_F(LoopbackFaultsTest, ClosesWithTheChosenCodeAndReason) {
  WsClient open(port(), "/ws/btcusdc@bookTicker");
  ASSERT_FALSE(open.handshake_error());
  ASSERT_TRUE(Eventually([&] { return ex_.StreamCount() == 1; }));
  Set(R"({"close-code":1008,"close-reason":"Policy violation","close-streams":true})");
  EXPECT_EQ(open.Read(), "");
  EXPECT_EQ(open.last_error(), websocket::error::closed);
  EXPECT_EQ(open.close_reason().code, 1008);
  EXPECT_EQ(std::string(open.close_reason().reason.c_str()), "Policy violation");

  // While the switch is on, a new connection opens and is closed at once.
  WsClient next(port(), "/ws/btcusdc@bookTicker");
  ASSERT_FALSE(next.handshake_error());
  EXPECT_EQ(next.Read(), "");
  EXPECT_EQ(next.close_reason().code, 1008);

  // Dropping after N events uses the same code.
  Set(R"({"close-streams":false,"close-code":4000,"close-reason":"","drop-streams-after":1})");
  WsClient counted(port(), "/ws/btcusdc@bookTicker");
  ASSERT_TRUE(Eventually([&] { return ex_.StreamCount() == 1; }));
  Push(2);
  EXPECT_NE(counted.Read(), "");
  EXPECT_EQ(counted.Read(), "");
  EXPECT_EQ(counted.close_reason().code, 4000);
  EXPECT_TRUE(Eventually([&] { return ex_.StreamCount() == 0; }));
}

TEST_F(LoopbackFaultsTest, SilentStreamsSendNothingAndAnswerNoPingButStayOpen) {
  // Without the switch a ping is answered.
  WsClient control(port(), "/ws/btcusdc@bookTicker");
  control.SetReadTimeout(10000);
  control.EndReadOnPong();
  control.Ping();
  EXPECT_EQ(control.Read(), "");  // no data: the read ends at the pong
  EXPECT_EQ(control.pongs(), 1);

  WsClient quiet(port(), "/ws/btcusdc@bookTicker");
  ASSERT_TRUE(Eventually([&] { return ex_.StreamCount() == 2; }));
  control.Hangup();
  ASSERT_TRUE(Eventually([&] { return ex_.StreamCount() == 1; }));
  Set(R"({"silent-streams":true})");
  ASSERT_TRUE(Eventually([&] { return ex_.StreamsJson().find(R"("silent":true)") != std::string::npos; }));
  Push();
  quiet.SetReadTimeout(300);
  quiet.Ping();
  EXPECT_EQ(quiet.Read(), "");
  EXPECT_NE(quiet.last_error(), websocket::error::closed);  // timed out, not closed
  EXPECT_EQ(quiet.pongs(), 0);
  EXPECT_EQ(ex_.StreamCount(), 1u);
  // The connection goes once the client hangs up.
  quiet.Hangup();
  EXPECT_TRUE(Eventually([&] { return ex_.StreamCount() == 0; }));
}

TEST_F(LoopbackFaultsTest, SilentAfterNEvents) {
  Set(R"({"silent-after":2})");
  WsClient ws(port(), "/stream?streams=btcusdc@bookTicker");
  ASSERT_TRUE(Eventually([&] { return ex_.StreamCount() == 1; }));
  Push(4);
  EXPECT_NE(ws.Read(), "");
  EXPECT_NE(ws.Read(), "");
  ws.SetReadTimeout(300);
  ws.Ping();
  EXPECT_EQ(ws.Read(), "");
  EXPECT_EQ(ws.pongs(), 0);
  EXPECT_EQ(ex_.StreamCount(), 1u);
}

// Resident memory of this process, in kB (0 when unknown).
long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

TEST_F(LoopbackFaultsTest, ASubscriberThatNeverReadsIsDroppedAndMemoryStaysFlat) {
  Start(64 * 1024);
  WsClient idle(port(), "/ws/btcusdc@bookTicker", 4096);
  WsClient reader(port(), "/ws/ethbtc@bookTicker");
  ASSERT_TRUE(Eventually([&] { return ex_.StreamCount() == 2; }));
  const long before = ResidentKb();
  // About 12 MB of events: far more than the backlog and the sockets hold.
  for (int i = 0; i < 100; ++i) Push(1000);
  EXPECT_TRUE(Eventually([&] { return ex_.StreamCount() == 1; }));
  // Held, they would add 12 MB; the backlog and the socket buffers hold well under 6.
  // AddressSanitizer keeps freed blocks resident in its quarantine, so the figure only
  // means something in a build without it.
#ifndef __SANITIZE_ADDRESS__
  EXPECT_LT(ResidentKb() - before, 6 * 1024);
#else
  (void)before;
#endif
  // The other connection is untouched.
  ex_.SetQuotes({{"ETHBTC", A("0.06"), A("1"), A("0.0601"), A("1")}});
  EXPECT_NE(reader.Read().find(R"("b":"0.06000000")"), std::string::npos);
}

TEST_F(LoopbackFaultsTest, AWaitingPushNeverDropsASlowReader) {
  Start(16 * 1024);
  WsClient slow(port(), "/ws/btcusdc@bookTicker", 4096);
  ASSERT_TRUE(Eventually([&] { return ex_.StreamCount() == 1; }));
  const int n = 3000;  // far more than the backlog and what the small client socket takes
  std::atomic<bool> waited{false};
  int got = 0;
  std::string last;
  // The reader starts only once the push has had to wait for it.
  std::thread reader([&] {
    while (!waited) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (; got < n; ++got) {
      std::string m = slow.ReadBlocking();
      if (m.empty()) return;
      last = std::move(m);
    }
  });
  EXPECT_TRUE(ex_.SetQuotes(Quotes(n), Backpressure::kWaitForRoom, [&] { return !(waited = true); }));
  bool had_to_wait = waited;
  waited = true;
  reader.join();
  EXPECT_TRUE(had_to_wait);
  EXPECT_EQ(got, n);
  EXPECT_NE(last.find(FormatAmount(A("30000") + (n - 1) * kUnit / 100)), std::string::npos) << last;
  EXPECT_EQ(ex_.StreamCount(), 1u);
}

TEST_F(LoopbackFaultsTest, AWaitingPushGivesUpWhenStopped) {
  Start(16 * 1024);
  WsClient idle(port(), "/ws/btcusdc@bookTicker", 4096);
  ASSERT_TRUE(Eventually([&] { return ex_.StreamCount() == 1; }));
  int asked = 0;
  // Asked only when it has to wait: the first time, it is told to stop.
  EXPECT_FALSE(ex_.SetQuotes(Quotes(100000), Backpressure::kWaitForRoom, [&] { return ++asked > 0; }));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(ex_.StreamCount(), 1u);  // waited for, not dropped
}

TEST_F(LoopbackFaultsTest, SpoiledOrderAnswersOnTheWire) {
  const std::map<std::string, std::string> key{{"X-MBX-APIKEY", localx_test::kKey}};
  auto order = [&](const std::string& id) {
    return Http(port(), http::verb::post, "/api/v3/order",
                localx_test::Signed("symbol=BTCUSDC&side=BUY&type=MARKET&quantity=0.001&newClientOrderId=" + id),
                key);
  };
  auto normal = order("plain");
  EXPECT_EQ(normal.status, 200);
  EXPECT_EQ(normal.headers["X-MBX-USED-WEIGHT-1M"], "1");
  EXPECT_EQ(normal.headers["X-MBX-ORDER-COUNT-10S"], "1");

  Set(R"({"order-fault":"reset","order-fault-count":1})");
  auto reset = order("reset-one");
  EXPECT_EQ(reset.status, 0);
  EXPECT_TRUE(reset.ec == boost::asio::error::connection_reset || reset.ec == boost::beast::http::error::end_of_stream)
      << reset.ec.message();

  Set(R"({"order-fault":"truncate","order-fault-count":1})");
  auto cut = order("cut-one");
  EXPECT_EQ(cut.status, 200);
  EXPECT_EQ(cut.headers["Content-Length"], std::to_string(cut.body.size()));
  EXPECT_EQ(cut.body.substr(0, 11), R"({"symbol":")");

  // Retry-After counts the seconds left of the limit down from when it was set: the whole
  // seconds gone by the answer may have been taken off it, never more.
  const auto set_at = std::chrono::steady_clock::now();
  Set(R"({"rate-limit":429,"retry-after":60,"html-path":"/api/v3/account=200"})");
  auto limited = Http(port(), http::verb::get, "/api/v3/ping");
  const auto gone_s = std::chrono::ceil<std::chrono::seconds>(std::chrono::steady_clock::now() - set_at).count();
  EXPECT_EQ(limited.status, 429);
  ASSERT_FALSE(limited.headers["Retry-After"].empty());
  const long long wait_s = std::stoll(limited.headers["Retry-After"]);
  EXPECT_LE(wait_s, 60);
  EXPECT_GE(wait_s, 60 - gone_s);
  Set(R"({"rate-limit":0})");
  auto page = Http(port(), http::verb::get, "/api/v3/account?" + localx_test::Signed(""), "", key);
  EXPECT_EQ(page.headers["Content-Type"], "text/html; charset=utf-8");

  // Both spoiled orders were applied once.
  std::string orders = ex_.OrdersJson();
  EXPECT_NE(orders.find(R"("status":"FILLED","code":0,"clientOrderId":"reset-one","orderId":2,"fault":"reset")"),
            std::string::npos)
      << orders;
  EXPECT_NE(orders.find(R"("clientOrderId":"cut-one","orderId":3,"fault":"truncate")"), std::string::npos) << orders;
  EXPECT_EQ(ex_.OrderCount(), 3u);
}

}  // namespace
}  // namespace localx
