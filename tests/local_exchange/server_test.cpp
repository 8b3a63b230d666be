// The local exchange over loopback: REST through the server and book-ticker streams.
#include "server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fixture.h"
#include "net_client.h"

namespace localx {
namespace {

using localx_test::Http;
using localx_test::WsClient;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;

// Each test gets its own Exchange over the small test market and a Server bound to it. ex_ is
// declared before server_, so it is built before the server that holds it and destroyed after it.
class ServerTest : public ::testing::Test {
 protected:
  // Start returns an empty string on success and an error text otherwise, so a server that cannot
  // start stops the test before any request is made.
  void SetUp() override { ASSERT_EQ(server_.Start(), ""); }
  uint16_t port() const { return server_.port(); }
  // Polls the exchange's stream count every 5 ms until it reaches n, and gives up after 10
  // seconds. Tests call it after opening WebSocket clients so that tickers are not pushed before
  // the subscriptions are registered.
  bool WaitForStreams(size_t n) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ex_.StreamCount() < n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // Posts a JSON array of tickers to the admin endpoint and returns only the status and body.
  std::pair<int, std::string> Push(const std::string& json) {
    auto r = Http(port(), http::verb::post, "/admin/tickers", json);
    return {r.status, r.body};
  }

  Exchange ex_{localx_test::SmallMarket(), localx_test::Options()};
  Server server_{ex_, ServerOptions{}};
};

TEST_F(ServerTest, RestOverHttp) {
  EXPECT_EQ(server_.url(), "http://127.0.0.1:" + std::to_string(port()));
  auto ping = Http(port(), http::verb::get, "/api/v3/ping");
  EXPECT_EQ(ping.status, 200);
  EXPECT_EQ(ping.body, "{}");
  auto order = Http(port(), http::verb::post, "/api/v3/order",
                    localx_test::Signed("symbol=BTCUSDC&side=BUY&type=MARKET&quantity=0.001"));
  // The order is signed but sent without an API key header, so the server rejects it with 401 and
  // the -2015 error body.
  EXPECT_EQ(order.status, 401);  // no key header
  EXPECT_EQ(order.body, R"({"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."})");
  // The clock moves, so only the 14-character prefix of the time response is compared.
  EXPECT_EQ(Http(port(), http::verb::get, "/api/v3/time").body.substr(0, 14), R"({"serverTime":)");
}

TEST_F(ServerTest, SingleAndCombinedStreamsReceivePushedTickers) {
  WsClient single(port(), "/ws/btcusdc@bookTicker");
  ASSERT_FALSE(single.handshake_error());
  WsClient combined(port(), "/stream?streams=ethbtc@bookTicker/btcusdc@bookTicker");
  ASSERT_FALSE(combined.handshake_error());
  WsClient unknown(port(), "/ws/nosuch@bookTicker");
  ASSERT_FALSE(unknown.handshake_error());
  // The unknown symbol still completes its handshake and counts as a stream, which makes three in
  // all.
  ASSERT_TRUE(WaitForStreams(3));
  std::string streams = Http(port(), http::verb::get, "/admin/streams").body;
  // The admin listing gives the combined connection's streams in the order its path names them.
  EXPECT_NE(streams.find(R"("streams":["ethbtc@bookTicker","btcusdc@bookTicker"])"), std::string::npos) << streams;

  // Two BTCUSDC tickers are pushed with an ETHBTC ticker between them, so the single and combined
  // streams see different sequences.
  auto [status, body] = Push(
      R"([{"symbol":"BTCUSDC","bidPrice":"100.5","bidQty":"1","askPrice":"101","askQty":"2"},)"
      R"({"symbol":"ETHBTC","bidPrice":"0.06","bidQty":"3","askPrice":"0.0601","askQty":"4"},)"
      R"({"symbol":"BTCUSDC","bidPrice":"100.6","bidQty":"1","askPrice":"101","askQty":"2"}])");
  ASSERT_EQ(status, 200) << body;

  // The single stream carries only BTCUSDC, so its two reads are the first and third tickers.
  // Prices and quantities come back with eight decimals, so "100.5" becomes "100.50000000".
  std::string s1 = single.Read(), s2 = single.Read();
  EXPECT_NE(s1.find(R"(,"s":"BTCUSDC","b":"100.50000000","B":"1.00000000","a":"101.00000000","A":"2.00000000"})"),
            std::string::npos) << s1;
  EXPECT_EQ(s1.substr(0, 5), R"({"u":)");
  EXPECT_NE(s2.find(R"("b":"100.60000000")"), std::string::npos) << s2;
  // substr(5) starts right after {"u": and stoll stops at the following comma, so this compares
  // the two update ids.
  EXPECT_LT(std::stoll(s1.substr(5)), std::stoll(s2.substr(5)));  // u increases

  // Combined: every event wrapped, in push order.
  std::string c1 = combined.Read(), c2 = combined.Read(), c3 = combined.Read();
  // 43 is the exact length of the wrapper prefix up to "u":, so the first combined event must
  // begin with it.
  EXPECT_EQ(c1.substr(0, 43), R"({"stream":"btcusdc@bookTicker","data":{"u":)") << c1;
  EXPECT_NE(c2.find(R"({"stream":"ethbtc@bookTicker","data":{"u":)"), std::string::npos) << c2;
  EXPECT_NE(c2.find(R"("s":"ETHBTC","b":"0.06000000")"), std::string::npos) << c2;
  EXPECT_NE(c3.find(R"("b":"100.60000000")"), std::string::npos) << c3;
  // A final '}' shows that the wrapper object is closed around the data.
  EXPECT_EQ(c3.back(), '}');
}

TEST_F(ServerTest, StreamFaults) {
  // With malformed_after 1 the second event is cut short. With drop_streams_after 2 the connection
  // closes after two more events, so the stream yields three frames in all.
  Faults f;
  f.malformed_after = 1;
  f.drop_streams_after = 2;
  ex_.SetFaults(f);
  WsClient ws(port(), "/stream?streams=btcusdc@bookTicker");
  ASSERT_FALSE(ws.handshake_error());
  ASSERT_TRUE(WaitForStreams(1));
  const std::string tick = R"({"symbol":"BTCUSDC","bidPrice":"1","bidQty":"1","askPrice":"2","askQty":"1"})";
  ASSERT_EQ(Push("[" + tick + "," + tick + "," + tick + "]").first, 200);
  EXPECT_NE(ws.Read().find("\"s\":\"BTCUSDC\""), std::string::npos);
  // The malformed event is only the wrapper prefix, ending right after "u":.
  EXPECT_EQ(ws.Read(), R"({"stream":"btcusdc@bookTicker","data":{"u":)");  // the malformed one
  EXPECT_NE(ws.Read().find("\"s\":\"BTCUSDC\""), std::string::npos);
  // Dropped after two events: the third never arrives.
  EXPECT_EQ(ws.Read(), "");
  // After the empty read, the client reports a normal WebSocket close rather than a transport
  // error.
  EXPECT_EQ(ws.last_error(), websocket::error::closed);

  // Faults are reset to defaults, so only the oversize fault applies to the next connection.
  f = Faults{};
  f.oversize_after = 1;
  ex_.SetFaults(f);
  WsClient big(port(), "/ws/btcusdc@bookTicker");
  ASSERT_TRUE(WaitForStreams(1));
  ASSERT_EQ(Push("[" + tick + "]").first, 200);
  EXPECT_EQ(big.Read().substr(0, 5), R"({"u":)");
  // With one ticker pushed, the frame after the normal event is exactly 700000 bytes.
  EXPECT_EQ(big.Read().size(), 700000u);

  // f still carries oversize_after; adding refuse_streams makes each new stream handshake fail.
  f.refuse_streams = true;
  ex_.SetFaults(f);
  WsClient refused(port(), "/ws/btcusdc@bookTicker");
  EXPECT_TRUE(refused.handshake_error());
}

}  // namespace
}  // namespace localx
