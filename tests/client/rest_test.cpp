// The REST client against a loopback HTTP server that checks signatures as
// the exchange does.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <optional>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "client/client.h"
#include "client/sign.h"
#include "stand_ins.h"

namespace {

namespace http = standin::http;
using standin::HttpServer;
using standin::Reply;

const std::string kKey = "test-api-key-0123456789";
const std::string kSecret = "test-secret-abcdefghijklmnop";

std::string readData(const std::string& name) {
  std::ifstream in(std::string(VELMORA_DATA_DIR) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::map<std::string, std::string> params(std::string_view s) {
  std::map<std::string, std::string> out;
  while (!s.empty()) {
    auto amp = s.find('&');
    auto item = s.substr(0, amp);
    auto eq = item.find('=');
    out[std::string(item.substr(0, eq))] = eq == std::string_view::npos ? "" : std::string(item.substr(eq + 1));
    s = amp == std::string_view::npos ? std::string_view() : s.substr(amp + 1);
  }
  return out;
}

// Checks a signed request; returns an error reply or nothing.
std::optional<Reply> checkSigned(const http::request<http::string_body>& req) {
  std::string target(req.target());
  auto q = target.find('?');
  std::string query = q == std::string::npos ? "" : target.substr(q + 1);
  std::string payload = query + req.body();
  auto sig = payload.rfind("&signature=");
  if (req["X-MBX-APIKEY"] != kKey) return Reply{401, R"({"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."})"};
  if (sig == std::string::npos || client::SignHex(kSecret, payload.substr(0, sig)) != payload.substr(sig + 11))
    return Reply{400, R"({"code":-1022,"msg":"Signature for this request is not valid."})"};
  auto p = params(payload);
  if (p["recvWindow"] != "5000" || p["timestamp"].size() != 13)
    return Reply{400, R"({"code":-1102,"msg":"Mandatory parameter missing."})"};
  return std::nullopt;
}

struct Exchange {
  std::mutex mu;
  std::vector<std::string> orders;  // the parameters of every order received
  std::string exchangeInfo = readData("exchangeinfo.json");
  std::string bookTicker = readData("bookticker.json");
  bool closeAfterEach = false;
  std::atomic<bool> dropOrders{false};  // set by the test, read by the server thread

  Reply handle(const http::request<http::string_body>& req) {
    std::string target(req.target());
    std::string path = target.substr(0, target.find('?'));
    Reply r;
    if (path == "/api/v3/exchangeInfo") r.body = exchangeInfo;
    else if (path == "/proxy-error-page") return Reply{200, "<html>Bad gateway</html>", false, false, {{"Content-Type", "text/html; charset=utf-8"}}};
    else if (path == "/empty") return Reply{200, "", false, false, {{"Content-Type", ""}}};
    else if (path == "/api/v3/ticker/bookTicker") r.body = bookTicker;
    else if (path == "/api/v3/account" && req.method() == http::verb::get) {
      if (auto bad = checkSigned(req)) return *bad;
      r.body = R"({"balances":[{"asset":"USDC","free":"100.00000000","locked":"0.00000000"}]})";
    } else if (path == "/api/v3/order" && req.method() == http::verb::post) {
      if (req[http::field::content_type] != "application/x-www-form-urlencoded") return Reply{415, ""};
      if (auto bad = checkSigned(req)) return *bad;
      {
        std::lock_guard lock(mu);
        orders.push_back(req.body());
      }
      if (dropOrders) return Reply{0, "", false, true};
      auto p = params(req.body());
      if (p["quantity"] != "0.00100000")
        return Reply{400, R"({"code":-1013,"msg":"Filter failure: LOT_SIZE"})"};
      r.body = R"({"symbol":")" + p["symbol"] + R"(","orderId":1,"orderListId":-1,"clientOrderId":"c","transactTime":1,
        "price":"0.00000000","origQty":"0.00100000","executedQty":"0.00100000","cummulativeQuoteQty":"25.00000000",
        "status":"FILLED","timeInForce":"GTC","type":"MARKET","side":")" + p["side"] + R"(","workingTime":1,
        "selfTradePreventionMode":"NONE","fills":[{"price":"25000.00","qty":"0.00100000","commission":"0","commissionAsset":"BTC","tradeId":3}]})";
    } else {
      return Reply{404, R"({"code":-1,"msg":"not found"})"};
    }
    r.closeAfter = closeAfterEach;
    return r;
  }
  size_t orderCount() {
    std::lock_guard lock(mu);
    return orders.size();
  }
};

// Every header the stand-in received on a request, for tests that look at what was sent.
std::string headersOf(const http::request<http::string_body>& req) {
  std::string out;
  for (const auto& f : req) out += std::string(f.name_string()) + ": " + std::string(f.value()) + "\n";
  return out;
}

struct RestTest : ::testing::Test {
  Exchange exchange;
  HttpServer server{[this](const auto& req) { return exchange.handle(req); }};
};

TEST_F(RestTest, UnsignedRequestsDecodeTheSnapshots) {
  client::Client c(kKey, kSecret, server.Address());
  auto [info, err] = c.GetExchangeInfo();
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(info.Symbols.size(), 2292u);
  auto [tickers, err2] = c.GetBookTickers();
  ASSERT_FALSE(err2) << err2.Text();
  EXPECT_EQ(tickers.at(0).Symbol, "ETHBTC");
  EXPECT_EQ(server.Connections(), 1);  // one kept connection
}

TEST_F(RestTest, SignedAccountAndOrder) {
  client::Client c(kKey, kSecret, server.Address());
  auto [acct, err] = c.GetAccount();
  ASSERT_FALSE(err) << err.Text();
  ASSERT_EQ(acct.Balances.size(), 1u);
  EXPECT_EQ(acct.Balances[0].Free, "100.00000000");

  auto [order, err2, unknown, code] = c.CreateMarketOrder("BTCUSDC", "BUY", "0.00100000");
  ASSERT_FALSE(err2) << err2.Text();
  EXPECT_FALSE(unknown);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(order.Symbol, "BTCUSDC");
  EXPECT_EQ(order.ExecutedQty(), "0.00100000");
  EXPECT_EQ(order.Fills.at(0).Price, "25000.00");
  auto p = params(exchange.orders.at(0));
  EXPECT_EQ(p["symbol"], "BTCUSDC");
  EXPECT_EQ(p["side"], "BUY");
  EXPECT_EQ(p["type"], "MARKET");
  EXPECT_EQ(p["quantity"], "0.00100000");
  EXPECT_EQ(p.size(), 7u);  // and recvWindow, timestamp, signature only
}

TEST_F(RestTest, ExchangeErrorsCarryCodeWithoutSecrets) {
  // The stand-in serves one connection at a time: the first client goes first.
  auto bad = client::Client(kKey, "not-the-secret-xyz", server.Address()).GetAccount();
  ASSERT_TRUE(bad.err);
  EXPECT_NE(bad.err.Text().find("code=-1022"), std::string::npos) << bad.err.Text();
  EXPECT_NE(bad.err.Text().find("400"), std::string::npos);
  EXPECT_EQ(bad.err.Text().find("not-the-secret-xyz"), std::string::npos);
  EXPECT_EQ(bad.err.Text().find(kKey), std::string::npos);
  EXPECT_EQ(bad.err.Text().find("signature"), std::string::npos);

  client::Client c(kKey, kSecret, server.Address());
  auto order = c.CreateMarketOrder("BTCUSDC", "BUY", "0.00000001");
  ASSERT_TRUE(order.err);
  EXPECT_EQ(order.err.Text(), "POST /api/v3/order: code=-1013, msg=Filter failure: LOT_SIZE (HTTP 400)");
}

TEST_F(RestTest, ConnectionClosedByTheServerIsReopened) {
  exchange.closeAfterEach = true;
  client::Client c(kKey, kSecret, server.Address());
  // The client may only notice a close that has happened: wait for the server
  // to close before each next request (a close racing a sent order is the
  // lost-answer case, tested below).
  auto closed = [&](int n) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server.Closed() < n && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return server.Closed() >= n;
  };
  for (int i = 0; i < 3; ++i) {
    auto r = c.CreateMarketOrder("BTCUSDC", "SELL", "0.00100000");
    ASSERT_FALSE(r.err) << r.err.Text();
    ASSERT_TRUE(closed(2 * i + 1));
    ASSERT_TRUE(c.Get("/api/v3/ticker/bookTicker").ok());
    ASSERT_TRUE(closed(2 * i + 2));
  }
  EXPECT_EQ(exchange.orderCount(), 3u);  // each order sent exactly once
  EXPECT_EQ(server.Connections(), 6);
}

TEST_F(RestTest, AnOrderWithoutAnswerIsNeverSentAgain) {
  client::Client c(kKey, kSecret, server.Address());
  ASSERT_TRUE(c.Get("/api/v3/ticker/bookTicker").ok());  // the order goes on a reused connection
  exchange.dropOrders = true;
  auto r = c.CreateMarketOrder("BTCUSDC", "BUY", "0.00100000");
  EXPECT_TRUE(r.err);
  EXPECT_TRUE(r.unknown);  // it went out whole: only a lookup can tell what became of it
  EXPECT_EQ(exchange.orderCount(), 1u);
  exchange.dropOrders = false;
  EXPECT_TRUE(c.GetAccount().ok());  // and the client goes on working
}

// With StartOrderConnection the order connection is there before the first order, and is
// opened again, without any request, once the exchange has closed it.
TEST_F(RestTest, OrderConnectionIsOpenedAheadAndReopenedWhenClosed) {
  exchange.closeAfterEach = true;
  client::Client c(kKey, kSecret, server.Address());
  c.StartOrderConnection();
  c.StartOrderConnection();  // once is enough
  ASSERT_TRUE(standin::WaitFor([&] { return server.Connections() == 1; }));
  for (int i = 1; i <= 2; ++i) {
    ASSERT_FALSE(c.CreateMarketOrder("BTCUSDC", "BUY", "0.00100000").err);
    EXPECT_EQ(server.Connections(), i) << "the order went out on the connection opened for it";
    // The exchange closes it after answering; a new one is opened ahead of the next order.
    ASSERT_TRUE(standin::WaitFor([&] { return server.Connections() == i + 1; }));
  }
  EXPECT_EQ(exchange.orderCount(), 2u);
}

TEST_F(RestTest, SharedByThreads) {
  client::Client c(kKey, kSecret, server.Address());
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i)
        if (c.GetAccount().ok()) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 20);
}

TEST_F(RestTest, AnswerThatIsNotJSONSaysSoWithoutEchoingIt) {
  client::Client c(kKey, kSecret, server.Address());
  auto page = c.Get("/proxy-error-page");
  ASSERT_TRUE(page.err);
  EXPECT_EQ(page.err.Text(), "GET /proxy-error-page: answer is not JSON (HTTP 200, text/html)");
  auto empty = c.Get("/empty");
  ASSERT_TRUE(empty.err);
  EXPECT_EQ(empty.err.Text(), "GET /empty: answer is not JSON (HTTP 200, no content type)");
  EXPECT_TRUE(c.GetAccount().ok()) << "the connection goes on working";
}

// A key with CR LF would add a header of its own to every signed request: no signed request
// is sent with it, and the error does not show it. Unsigned requests still work.
TEST(Rest, KeyWithControlCharactersIsNeverSent) {
  std::mutex mu;
  std::vector<std::string> received;
  HttpServer server([&](const http::request<http::string_body>& req) {
    std::lock_guard lock(mu);
    received.push_back(headersOf(req));
    return Reply{200, "{}"};
  });
  for (const std::string& key : {kKey + "\r\nX-Injected: 1", kKey + "\n", kKey + std::string(1, '\0')}) {
    client::Client c(key, kSecret, server.Address());
    auto r = c.GetAccount();
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.Text(), "GET /api/v3/account: the API key holds a control character: signed requests are not sent");
    EXPECT_TRUE(c.CreateMarketOrder("BTCUSDC", "BUY", "1").err);
    EXPECT_TRUE(c.Get("/api/v3/ping").ok());
  }
  client::Client badSecret(kKey, kSecret + "\r", server.Address());
  EXPECT_TRUE(badSecret.GetAccount().err);
  std::lock_guard lock(mu);
  ASSERT_EQ(received.size(), 3u) << "only the three pings";
  for (const auto& h : received) EXPECT_EQ(h.find("X-Injected"), std::string::npos) << h;
}

TEST(Rest, TransportFailuresAndBadAddresses) {
  boost::asio::io_context ioc;
  standin::tcp::acceptor a(ioc, standin::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  std::string addr = "http://127.0.0.1:" + std::to_string(a.local_endpoint().port());
  a.close();
  client::Client c(kKey, kSecret, addr);
  auto r = c.GetAccount();
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Text().rfind("GET /api/v3/account: connect", 0), 0u) << r.err.Text();
  for (const char* bad : {"api.binance.com", "https://host/path", "gopher://x", "https://host:99999",
                          "http://127.0.0.1\r\nX-Injected: 1", "http://127.0.0.1 x", "http://[::1\n]"}) {
    client::Client b(kKey, kSecret, bad);
    EXPECT_TRUE(b.Get("/api/v3/ping").err) << bad;
  }
}

// A stand-in with a clock of its own, answers scripted per request, the headers of the
// exchange, and a record of every request that reached it.
struct Scripted {
  std::mutex mu;
  std::vector<std::string> seen;  // "METHOD path?query body" of each request, without the signature
  std::vector<std::string> orderHeads;  // the start line and headers of each POST, in the order sent
  std::atomic<int64_t> skewMs{0};  // the stand-in's clock minus ours
  using Script = std::function<std::optional<Reply>(const std::string& path)>;  // nothing: the normal answer
  Script script;  // guarded by mu
  void SetScript(Script s) {
    std::lock_guard lock(mu);
    script = std::move(s);
  }

  static int64_t now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  Reply handle(const http::request<http::string_body>& req) {
    std::string target(req.target());
    std::string path = target.substr(0, target.find('?'));
    std::string query = target.find('?') == std::string::npos ? "" : target.substr(target.find('?') + 1);
    Script current;
    {
      std::lock_guard lock(mu);
      std::string body = query + req.body();
      seen.push_back(std::string(req.method_string()) + " " + path + " " + body.substr(0, body.find("&signature=")));
      if (req.method() == http::verb::post)
        orderHeads.push_back(std::string(req.method_string()) + " " + target + " HTTP/" +
                             std::to_string(req.version()) + "\n" + headersOf(req));
      current = script;
    }
    Reply r;
    r.headers = {{"X-MBX-USED-WEIGHT-1M", "42"}, {"X-MBX-ORDER-COUNT-10S", "3"}};
    if (path == "/api/v3/time") {
      r.body = R"({"serverTime":)" + std::to_string(now() + skewMs.load()) + "}";
      return r;
    }
    if (current)
      if (auto scripted = current(path)) return *scripted;
    if (auto bad = checkSigned(req)) return *bad;
    auto p = params(query + req.body());
    // The window every request carries (checked above): a slow loopback round trip stays inside.
    if (std::abs(std::stoll(p["timestamp"]) - (now() + skewMs.load())) > client::kRecvWindowMs)
      return Reply{400, R"({"code":-1021,"msg":"Timestamp for this request is outside of the recvWindow."})"};
    if (path == "/api/v3/account") r.body = R"({"balances":[]})";
    if (path == "/api/v3/order")
      r.body = R"({"symbol":"BTCUSDC","orderId":9,"clientOrderId":")" + p["newClientOrderId"] +
               R"(","executedQty":"0.001","status":"FILLED","cummulativeQuoteQty":"25","fills":[]})";
    if (path == "/api/v3/myTrades")
      r.body = R"([{"symbol":"BTCUSDC","id":28,"orderId":9,"orderListId":-1,"price":"25000.00","qty":"0.001",)"
               R"("quoteQty":"25","commission":"0.000001","commissionAsset":"BTC","time":1,"isBuyer":true,)"
               R"("isMaker":false,"isBestMatch":true}])";
    return r;
  }
  std::vector<std::string> Seen() {
    std::lock_guard lock(mu);
    return seen;
  }
  std::vector<std::string> OrderHeads() {
    std::lock_guard lock(mu);
    return orderHeads;
  }
  size_t Count(const std::string& prefix) {
    std::lock_guard lock(mu);
    size_t n = 0;
    for (const auto& s : seen) n += s.rfind(prefix, 0) == 0;
    return n;
  }
};

// Whole milliseconds gone since start, rounded up. An exchange clock read during a request
// that took this long is off from the middle of the request by at most half of it.
int64_t MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::ceil<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

struct ScriptedTest : ::testing::Test {
  Scripted exchange;
  HttpServer server{[this](const auto& req) { return exchange.handle(req); }};
  client::Client c{kKey, kSecret, server.Address()};
  std::mutex mu;
  std::vector<client::Notice> notices;
  void SetUp() override {
    c.SetNoticeHandler([this](const client::Notice& n) {
      std::lock_guard lock(mu);
      notices.push_back(n);
    });
  }
};

// An order written ahead and its answer read on another thread, as the triangle's first leg is.
client::OrderReply sendAhead(client::Client& c, const std::string& clientOrderId) {
  client::PendingOrder p = c.TrySendOrder("BTCUSDC", "BUY", "0.001", clientOrderId);
  EXPECT_TRUE(p.Tried());
  client::OrderReply reply;
  std::thread([&] { reply = p.Receive(); }).join();
  return reply;
}

// Whether an order's outcome is known: refused, executed, or not known (the request went
// out whole and no usable answer came back). Each is sent exactly once, whether sent the usual
// way or written ahead of its answer; both requests are the same.
TEST_F(ScriptedTest, OrderAnswersTellWhetherTheOutcomeIsKnown) {
  struct Case {
    std::string name;
    Reply reply;
    bool err, unknown;
    int64_t code;
  };
  const Case cases[] = {
      {"filled", Reply{200, R"({"symbol":"BTCUSDC","executedQty":"0.001","cummulativeQuoteQty":"25"})"}, false,
       false, 0},
      {"refused", Reply{400, R"({"code":-2010,"msg":"Account has insufficient balance"})"}, true, false, -2010},
      {"503 -1007", Reply{503, R"({"code":-1007,"msg":"Timeout waiting for response from backend server."})"}, true,
       true, -1007},
      {"500 page", Reply{500, "<html>oops</html>"}, true, true, 0},
      {"truncated 200", Reply{200, R"({"symbol":"BTCUSDC","executedQty":"0.0)"}, true, true, 0},
      {"dropped", Reply{200, "", false, true}, true, true, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // The script owns what it answers: the stand-in's threads never read this test's stack.
    exchange.SetScript([reply = k.reply](const std::string& path) -> std::optional<Reply> {
      if (path == "/api/v3/order") return reply;
      return std::nullopt;
    });
    size_t before = exchange.Count("POST /api/v3/order");
    auto r = c.CreateMarketOrder("BTCUSDC", "BUY", "0.001", "vm1-7");
    EXPECT_EQ(bool(r.err), k.err) << r.err.Text();
    EXPECT_EQ(r.unknown, k.unknown);
    EXPECT_EQ(r.code, k.code);
    EXPECT_EQ(exchange.Count("POST /api/v3/order"), before + 1);

    ASSERT_TRUE(c.GetMyTrades("BTCUSDC", 9).ok());  // the order connection open again
    auto ahead = sendAhead(c, "vm1-7");
    EXPECT_EQ(ahead.err.Text(), r.err.Text());
    EXPECT_EQ(ahead.unknown, k.unknown);
    EXPECT_EQ(ahead.code, k.code);
    EXPECT_EQ(ahead.value.ExecutedQty(), r.value.ExecutedQty());
    EXPECT_EQ(exchange.Count("POST /api/v3/order"), before + 2);
    auto seen = exchange.Seen();
    auto posts = exchange.OrderHeads();
    ASSERT_GE(posts.size(), 2u);
    EXPECT_EQ(posts[posts.size() - 1], posts[posts.size() - 2]);
    std::vector<std::string> bodies;
    for (const auto& line : seen)
      if (line.rfind("POST ", 0) == 0) bodies.push_back(line.substr(0, line.find("&timestamp=")));
    EXPECT_EQ(bodies[bodies.size() - 1], bodies[bodies.size() - 2]);
  }
}

// Written ahead only on an open, free order connection with nothing held back; otherwise
// nothing is tried and the usual way sends it. Until its answer is read it holds the order
// connection; dropped unread, it leaves the connection to the next request. A refusal for its
// timestamp is sent once more after the exchange's clock was read, as the usual way does.
TEST_F(ScriptedTest, AnOrderSentAheadHoldsTheOrderConnectionUntilItsAnswerIsRead) {
  EXPECT_FALSE(c.TrySendOrder("BTCUSDC", "BUY", "0.001", "vm1-1").Tried());  // not open yet
  EXPECT_EQ(exchange.Count("POST"), 0u);
  ASSERT_TRUE(c.GetMyTrades("BTCUSDC", 9).ok());

  exchange.skewMs = 10000;
  {
    client::PendingOrder first = c.TrySendOrder("BTCUSDC", "BUY", "0.001", "vm1-2");
    ASSERT_TRUE(first.Tried());
    EXPECT_EQ(first.ClientOrderId(), "vm1-2");
    EXPECT_FALSE(c.TrySendOrder("BTCUSDC", "BUY", "0.001", "vm1-3").Tried());  // the connection is taken
    client::OrderReply reply;
    std::thread([&] { reply = first.Receive(); }).join();
    EXPECT_FALSE(reply.err) << reply.err.Text();
    EXPECT_EQ(reply.value.ClientOrderID, "vm1-2");  // sent once more under the same id
    EXPECT_EQ(exchange.Count("POST /api/v3/order"), 2u);
    EXPECT_EQ(exchange.Count("GET /api/v3/time"), 1u);
    EXPECT_TRUE(first.Receive().err);  // once only
  }
  EXPECT_EQ(exchange.Count("POST /api/v3/order"), 2u);

  // Dropped unread: the next order gets its own answer, on a new connection.
  {
    auto dropped = c.TrySendOrder("BTCUSDC", "SELL", "0.001", "vm1-4");
    EXPECT_TRUE(dropped.Tried());
  }
  auto next = c.CreateMarketOrder("BTCUSDC", "BUY", "0.001", "vm1-5");
  EXPECT_FALSE(next.err) << next.err.Text();
  EXPECT_EQ(next.value.ClientOrderID, "vm1-5");
  ASSERT_TRUE(standin::WaitFor([&] { return exchange.Count("POST /api/v3/order") == 4u; }, std::chrono::seconds(10)));

  // Orders held back after a 429: nothing is tried, the usual way reports the hold.
  exchange.SetScript([](const std::string& path) -> std::optional<Reply> {
    if (path != "/api/v3/order") return std::nullopt;
    return Reply{429, R"({"code":-1015,"msg":"Too many new orders."})", false, false, {{"Retry-After", "600"}}};
  });
  EXPECT_TRUE(c.CreateMarketOrder("BTCUSDC", "BUY", "0.001", "vm1-6").err);
  ASSERT_TRUE(c.GetMyTrades("BTCUSDC", 9).ok());
  EXPECT_FALSE(c.TrySendOrder("BTCUSDC", "BUY", "0.001", "vm1-7").Tried());
  EXPECT_EQ(exchange.Count("POST /api/v3/order"), 5u);
}

TEST_F(ScriptedTest, ClientOrderIdIsSentAndOrdersAreLookedUpByIt) {
  auto r = c.CreateMarketOrder("BTCUSDC", "BUY", "0.001", "vm3f9a12c4-17");
  ASSERT_FALSE(r.err) << r.err.Text();
  auto look = c.GetOrder("BTCUSDC", "vm3f9a12c4-17");
  ASSERT_FALSE(look.err) << look.err.Text();
  EXPECT_EQ(look.value.Status, "FILLED");
  auto seen = exchange.Seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].rfind("POST /api/v3/order symbol=BTCUSDC&side=BUY&type=MARKET&quantity=0.001&"
                          "newClientOrderId=vm3f9a12c4-17&recvWindow=5000&timestamp=",
                          0),
            0u)
      << seen[0];
  EXPECT_EQ(seen[1].rfind("GET /api/v3/order symbol=BTCUSDC&origClientOrderId=vm3f9a12c4-17&recvWindow=", 0), 0u)
      << seen[1];
  auto [trades, tradesErr] = c.GetMyTrades("BTCUSDC", look.value.OrderID);
  ASSERT_FALSE(tradesErr) << tradesErr.Text();
  ASSERT_EQ(trades.size(), 1u);
  EXPECT_EQ(trades[0].Commission, "0.000001");
  EXPECT_EQ(exchange.Seen().back().rfind("GET /api/v3/myTrades symbol=BTCUSDC&orderId=9&recvWindow=5000&timestamp=", 0),
            0u)
      << exchange.Seen().back();

  exchange.SetScript([](const std::string& path) -> std::optional<Reply> {
    return Reply{400, R"({"code":-2013,"msg":"Order does not exist."})"};
  });
  auto missing = c.GetOrder("BTCUSDC", "vm3f9a12c4-18");
  EXPECT_TRUE(missing.err);
  EXPECT_FALSE(missing.unknown);
  EXPECT_EQ(missing.code, -2013);
}

// The exchange's clock runs 10 s ahead: a signed request is refused with -1021, the client
// reads the server time, sends it once more with the corrected time, and keeps the offset.
TEST_F(ScriptedTest, TimestampRefusedIsSentOnceMoreWithTheServersTime) {
  exchange.skewMs = 10000;
  const auto sent = std::chrono::steady_clock::now();
  auto r = c.CreateMarketOrder("BTCUSDC", "BUY", "0.001", "vm1-1");
  // The time request was one part of the call: its round trip took no longer than the whole.
  const int64_t tolerance = MsSince(sent) + 2;
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(exchange.Count("POST /api/v3/order"), 2u);
  EXPECT_EQ(exchange.Count("GET /api/v3/time"), 1u);
  EXPECT_NEAR(c.ClockOffset().count(), 10000, tolerance);
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].kind, client::Notice::Kind::kClockOffset);
    EXPECT_NEAR(notices[0].value.count(), 10000, tolerance);
  }
  EXPECT_TRUE(c.GetAccount().ok());  // signed with the offset from now on
  EXPECT_EQ(exchange.Count("GET /api/v3/time"), 1u);

  // A request refused again after the resync is not sent a third time.
  exchange.SetScript([](const std::string& path) -> std::optional<Reply> {
    if (path != "/api/v3/order") return std::nullopt;
    return Reply{400, R"({"code":-1021,"msg":"Timestamp for this request is outside of the recvWindow."})"};
  });
  auto refused = c.CreateMarketOrder("BTCUSDC", "BUY", "0.001", "vm1-2");
  EXPECT_EQ(refused.code, -1021);
  EXPECT_FALSE(refused.unknown);
  EXPECT_EQ(exchange.Count("POST /api/v3/order"), 4u);
  // Never the secret, the signature or the signed query in an error.
  EXPECT_EQ(refused.err.Text().find(kSecret), std::string::npos);
  EXPECT_EQ(refused.err.Text().find("signature"), std::string::npos);
  EXPECT_EQ(refused.err.Text().find("timestamp="), std::string::npos);
}

TEST_F(ScriptedTest, SyncTimeReadsTheOffset) {
  exchange.skewMs = -2500;
  const auto asked = std::chrono::steady_clock::now();
  auto [offset, err] = c.SyncTime();
  const int64_t tolerance = MsSince(asked) + 2;
  ASSERT_FALSE(err) << err.Text();
  EXPECT_NEAR(offset.count(), -2500, tolerance);
  EXPECT_EQ(c.ClockOffset(), offset);
}

// After a 429 nothing is sent to that limit until Retry-After has passed; the usage
// headers of every answer are kept.
TEST_F(ScriptedTest, TooManyRequestsHoldsThatLimitBackForRetryAfter) {
  EXPECT_EQ(c.UsedWeight(), -1);
  ASSERT_TRUE(c.GetAccount().ok());
  EXPECT_EQ(c.UsedWeight(), 42);
  EXPECT_EQ(c.OrderCount(), 3);

  // Too many orders (-1015): orders wait, other requests go on. The wait outlasts the test, so
  // that the order after it is held back however slow the machine.
  auto orderLimits = std::make_shared<std::atomic<int>>(1);
  exchange.SetScript([orderLimits](const std::string& path) -> std::optional<Reply> {
    if (path != "/api/v3/order" || (*orderLimits)-- <= 0) return std::nullopt;
    return Reply{429, R"({"code":-1015,"msg":"Too many new orders."})", false, false, {{"Retry-After", "600"}}};
  });
  EXPECT_TRUE(c.CreateMarketOrder("BTCUSDC", "BUY", "0.001", "vm1-1").err);
  auto held = c.CreateMarketOrder("BTCUSDC", "BUY", "0.001", "vm1-2");
  EXPECT_NE(held.err.Text().find("not sent"), std::string::npos) << held.err.Text();
  EXPECT_FALSE(held.unknown);
  EXPECT_TRUE(c.GetAccount().ok());
  EXPECT_EQ(exchange.Count("POST /api/v3/order"), 1u);

  // Too many requests: nothing at all for the 2 s of Retry-After.
  auto requestLimits = std::make_shared<std::atomic<int>>(1);
  exchange.SetScript([requestLimits](const std::string& path) -> std::optional<Reply> {
    if (path != "/api/v3/account" || (*requestLimits)-- <= 0) return std::nullopt;
    return Reply{429, R"({"code":-1003,"msg":"Too many requests."})", false, false, {{"Retry-After", "2"}}};
  });
  const auto limited = std::chrono::steady_clock::now();
  EXPECT_TRUE(c.GetAccount().err);
  const size_t reached = exchange.Seen().size();
  auto blocked = c.GetAccount();
  const bool pingFailed = bool(c.Get("/api/v3/ping").err);
  const size_t reachedAfter = exchange.Seen().size();
  // The hold began after `limited`: what was asked before its 2 s were over was held back.
  if (std::chrono::steady_clock::now() - limited < std::chrono::seconds(2)) {
    EXPECT_NE(blocked.err.Text().find("not sent"), std::string::npos) << blocked.err.Text();
    EXPECT_TRUE(pingFailed);
    EXPECT_EQ(reachedAfter, reached);  // nothing reached the exchange
  }
  ASSERT_TRUE(standin::WaitFor([&] { return c.GetAccount().ok(); }, std::chrono::seconds(10)));
  EXPECT_GE(std::chrono::steady_clock::now() - limited, std::chrono::seconds(2));
  std::lock_guard lock(mu);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].kind, client::Notice::Kind::kRateLimited);
  EXPECT_EQ(notices[0].limit, "orders");
  EXPECT_EQ(notices[1].limit, "requests");
  EXPECT_EQ(notices[1].value, std::chrono::seconds(2));
}

TEST_F(ScriptedTest, BanStopsEverythingForItsTime) {
  auto bans = std::make_shared<std::atomic<int>>(1);
  exchange.SetScript([bans](const std::string& path) -> std::optional<Reply> {
    if ((*bans)-- <= 0) return std::nullopt;
    return Reply{418, R"({"code":-1003,"msg":"Way too many requests; IP banned."})", false, false,
                 {{"Retry-After", "1"}}};
  });
  const auto banned = std::chrono::steady_clock::now();
  EXPECT_TRUE(c.GetAccount().err);
  auto held = c.CreateMarketOrder("BTCUSDC", "BUY", "0.001", "vm1-1");
  // The ban began after `banned`: an order asked before its second was over was held back.
  if (std::chrono::steady_clock::now() - banned < std::chrono::seconds(1)) {
    EXPECT_NE(held.err.Text().find("banned"), std::string::npos) << held.err.Text();
    EXPECT_EQ(exchange.Count("POST /api/v3/order"), 0u);
  }
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].kind, client::Notice::Kind::kBanned);
    EXPECT_EQ(notices[0].value, std::chrono::seconds(1));
  }
  ASSERT_TRUE(standin::WaitFor([&] { return c.GetAccount().ok(); }, std::chrono::seconds(10)));
}

// A price snapshot the exchange is slow to answer, held until the test lets it go (or 20 s,
// so that a client that queues an order behind it fails the test instead of hanging it).
struct SlowSnapshot {
  std::mutex mu;
  std::condition_variable cv;
  bool asked = false, released = false;
  std::optional<Reply> Hold(const std::string& path) {
    if (path != "/api/v3/ticker/bookTicker") return std::nullopt;
    std::unique_lock lock(mu);
    asked = true;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
    return Reply{200, "[]"};
  }
  bool WaitAsked() {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return asked; });
  }
  void Release() {
    {
      std::lock_guard lock(mu);
      released = true;
    }
    cv.notify_all();
  }
};

// The order path has a connection of its own: an order, its lookup and its trades go out and
// come back while the price snapshot is still being answered on the other connection.
TEST_F(ScriptedTest, OrderPathDoesNotWaitBehindASlowSnapshot) {
  // Shared with the script, which the server may still be running when the test body ends.
  auto slow = std::make_shared<SlowSnapshot>();
  exchange.SetScript([slow](const std::string& path) { return slow->Hold(path); });
  std::atomic<bool> snapshotDone{false};
  std::thread snapshot([&] {
    EXPECT_FALSE(c.GetBookTickers().err);
    snapshotDone = true;
  });
  ASSERT_TRUE(slow->WaitAsked());
  auto order = c.CreateMarketOrder("BTCUSDC", "BUY", "0.001", "vm1-1");
  auto lookup = c.GetOrder("BTCUSDC", "vm1-1");
  auto trades = c.GetMyTrades("BTCUSDC", 9);
  EXPECT_FALSE(snapshotDone.load()) << "the order path waited for the snapshot";
  slow->Release();
  snapshot.join();
  EXPECT_FALSE(order.err) << order.err.Text();
  EXPECT_FALSE(lookup.err) << lookup.err.Text();
  EXPECT_FALSE(trades.err) << trades.err.Text();
  EXPECT_TRUE(snapshotDone.load());
}

// Cancel ends a request in progress at once and refuses later ones on the market-data and
// account connection; the order path is never cut short.
TEST_F(ScriptedTest, CancelEndsRequestsButNeverTheOrderPath) {
  // Shared with the script, which the server may still be running when the test body ends.
  auto slow = std::make_shared<SlowSnapshot>();
  exchange.SetScript([slow](const std::string& path) { return slow->Hold(path); });
  utils::Result<std::vector<client::BookTicker>> held;
  std::thread snapshot([&] { held = c.GetBookTickers(); });
  ASSERT_TRUE(slow->WaitAsked());
  const auto start = std::chrono::steady_clock::now();
  c.Cancel();
  snapshot.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << "not ended by the cancel";
  // The exchange has the request; the client may still be finishing its send on a loaded machine.
  const std::string ended = held.err.Text();
  EXPECT_TRUE(ended == "GET /api/v3/ticker/bookTicker: receive: cancelled" ||
              ended == "GET /api/v3/ticker/bookTicker: send: cancelled")
      << ended;
  const size_t reached = exchange.Seen().size();
  EXPECT_EQ(c.GetAccount().err.Text(), "GET /api/v3/account: cancelled");
  EXPECT_EQ(c.SyncTime().err.Text(), "GET /api/v3/time: cancelled");
  EXPECT_EQ(exchange.Seen().size(), reached) << "nothing sent after the cancel";
  auto order = c.CreateMarketOrder("BTCUSDC", "BUY", "0.001", "vm1-1");
  EXPECT_FALSE(order.err) << order.err.Text();
  slow->Release();
}

}  // namespace
