// Usage headers and the REST fault switches, in-process on a fake clock.
#include <gtest/gtest.h>

#include <mutex>

#include "fixture.h"

namespace localx {
namespace {

using localx_test::Code;
using localx_test::Header;
using localx_test::Text;

// The fixture runs on a fake clock so the one-minute, ten-second and Retry-After windows can be
// crossed exactly with Advance. Members are built in declaration order: clock_ before ex_, which
// reads it, and ex_ before rest_.
class RestFaultsTest : public ::testing::Test {
 protected:
  // ApplyFaultsJson returns an empty string when the switches were accepted.
  void Set(const std::string& json) { ASSERT_EQ(ex_.ApplyFaultsJson(json), "") << json; }
  std::string Balance(const std::string& asset) { return FormatAmount(ex_.Balances()[asset]); }
  // A missing header reads as -1, which no expected weight matches.
  int64_t UsedWeight(const RestAnswer& a) { return std::stoll(Header(a, "X-MBX-USED-WEIGHT-1M").value_or("-1")); }

  localx_test::FakeClock clock_;
  Exchange ex_{localx_test::SmallMarket(), localx_test::OptionsAt(clock_)};
  localx_test::RestCaller rest_{ex_};
  const std::string buy_ = "symbol=BTCUSDC&side=BUY&type=MARKET&quantity=0.001";  // 30.001 USDC at the ask
};

// Each answer reports the weight used so far in the minute, so the expected value is the running
// sum of the cases' weights. Refused and unknown-path requests count too.
TEST_F(RestFaultsTest, EveryAnswerCarriesTheMinutesWeight) {
  struct Case {
    const char* what;
    std::function<RestAnswer()> call;
    int64_t weight;
  } cases[] = {
      {"ping", [&] { return rest_.Call("GET", "/api/v3/ping"); }, 1},
      {"time", [&] { return rest_.Call("GET", "/api/v3/time"); }, 1},
      {"exchange information", [&] { return rest_.Call("GET", "/api/v3/exchangeInfo"); }, 20},
      {"every book ticker", [&] { return rest_.Call("GET", "/api/v3/ticker/bookTicker"); }, 4},
      {"one book ticker", [&] { return rest_.Call("GET", "/api/v3/ticker/bookTicker?symbol=BTCUSDC"); }, 2},
      {"account", [&] { return rest_.Get("/api/v3/account", ""); }, 20},
      {"account, refused", [&] { return rest_.Call("GET", "/api/v3/account"); }, 20},
      {"order", [&] { return rest_.Order(buy_); }, 1},
      {"order lookup", [&] { return rest_.Get("/api/v3/order", "symbol=BTCUSDC&orderId=1"); }, 4},
      {"unknown path", [&] { return rest_.Call("GET", "/api/v3/nothing"); }, 1},
  };
  int64_t total = 0;
  for (const Case& c : cases) {
    // total ends at 74: 1 + 1 + 20 + 4 + 2 + 20 + 20 + 1 + 4 + 1.
    total += c.weight;
    EXPECT_EQ(UsedWeight(c.call()), total) << c.what;
  }
  // The admin API weighs nothing and reports the count.
  EXPECT_EQ(rest_.Call("GET", "/admin/limits").body,
            "{\"used-weight-1m\":" + std::to_string(total) + ",\"order-count-10s\":1}");
  // After 59 999 ms the window still holds, so this ping reports 74 + 1.
  clock_.Advance(59'999);
  EXPECT_EQ(UsedWeight(rest_.Call("GET", "/api/v3/ping")), total + 1);
  // One more millisecond, and the count starts over with this ping alone.
  clock_.Advance(1);  // a new minute
  EXPECT_EQ(UsedWeight(rest_.Call("GET", "/api/v3/ping")), 1);
}

TEST_F(RestFaultsTest, OrderAnswersCarryTheTenSecondOrderCount) {
  EXPECT_EQ(Header(rest_.Order(buy_), "X-MBX-ORDER-COUNT-10S"), "1");
  // A refused order (unknown symbol) still counts toward the ten-second order count.
  EXPECT_EQ(Header(rest_.Order("symbol=NOPE&side=BUY&type=MARKET&quantity=1"), "X-MBX-ORDER-COUNT-10S"), "2");
  // An unsigned request is refused without being counted, so the count stays at 2.
  EXPECT_EQ(Header(rest_.Call("POST", "/api/v3/order", "symbol=BTCUSDC"), "X-MBX-ORDER-COUNT-10S"), "2");  // unsigned
  // Only order answers carry this header.
  EXPECT_EQ(Header(rest_.Call("GET", "/api/v3/ping"), "X-MBX-ORDER-COUNT-10S"), std::nullopt);
  // After 10 s the earlier orders have left the window.
  clock_.Advance(10'000);
  EXPECT_EQ(Header(rest_.Order(buy_), "X-MBX-ORDER-COUNT-10S"), "1");
}

TEST_F(RestFaultsTest, OrderFaultsApplyTheOrderThenSpoilTheAnswer) {
  const std::string unknown = ErrorJson(
      -1007, "Timeout waiting for response from backend server. Send status unknown; execution status unknown.");
  struct Case {
    const char* kind;
    std::function<void(const RestAnswer&)> check;
  } cases[] = {
      {"503",
       [&](const RestAnswer& a) {
         EXPECT_EQ(a.status, 503);
         EXPECT_EQ(a.body, unknown);
       }},
      {"reset", [](const RestAnswer& a) { EXPECT_TRUE(a.reset); }},
      {"truncate",
       [](const RestAnswer& a) {
         EXPECT_EQ(a.status, 200);
         EXPECT_EQ(a.body.substr(0, 11), R"({"symbol":")");
         simdjson::dom::parser p;
         EXPECT_TRUE(p.parse(a.body).error()) << a.body;
       }},
  };
  // Each round places two orders, the spoiled one and the normal one after it, so n ends at 6.
  int n = 0;
  for (const Case& c : cases) {
    // A count of 1 spoils only the next order answer.
    Set(std::string(R"({"order-fault":")") + c.kind + R"(","order-fault-count":1})");
    std::string before = Balance("USDC");
    std::string id = std::string("lost-") + c.kind;
    // A distinct client id per round lets the lookup below find this order.
    RestAnswer a = rest_.Order(buy_ + "&newClientOrderId=" + id);
    c.check(a);
    // Applied: the money moved and a lookup finds the fill.
    EXPECT_NE(Balance("USDC"), before) << c.kind;
    RestAnswer found = rest_.Get("/api/v3/order", "symbol=BTCUSDC&origClientOrderId=" + id);
    EXPECT_EQ(Text(found.body, "status"), "FILLED") << c.kind << ": " << found.body;
    // The count is used up: the next order is answered normally.
    EXPECT_EQ(rest_.Order(buy_).status, 200) << c.kind;
    n += 2;
  }
  std::string orders = ex_.OrdersJson();
  // The record keeps both the order id and the fault that spoiled the answer.
  EXPECT_NE(orders.find(R"("clientOrderId":"lost-503","orderId":1,"fault":"503")"), std::string::npos) << orders;
  EXPECT_NE(orders.find(R"("status":"FILLED","code":0,"clientOrderId":"lost-reset")"), std::string::npos) << orders;
  // All six orders are recorded, the spoiled ones included.
  EXPECT_EQ(ex_.OrderCount(), static_cast<size_t>(n));
  // Once the count runs out, the switch reads "none".
  EXPECT_EQ(Text(ex_.FaultsJson(), "order-fault"), "none");

  // Without a count every order gets it until the switch is cleared.
  Set(R"({"order-fault":"503"})");
  EXPECT_EQ(rest_.Order(buy_).status, 503);
  EXPECT_EQ(rest_.Order(buy_).status, 503);
  Set(R"({"order-fault":"none"})");
  EXPECT_EQ(rest_.Order(buy_).status, 200);
}

TEST_F(RestFaultsTest, RateLimitAnswersWithRetryAfterForItsTime) {
  // Only the named path is limited, for 2 s.
  Set(R"({"rate-limit":429,"rate-limit-path":"/api/v3/order","retry-after":2})");
  std::string before = Balance("USDC");
  RestAnswer a = rest_.Order(buy_);
  EXPECT_EQ(a.status, 429);
  EXPECT_EQ(Code(a), -1003);
  EXPECT_EQ(Header(a, "Retry-After"), "2");
  EXPECT_EQ(Balance("USDC"), before);  // not applied, but recorded
  // The order was not applied, but it was recorded with the HTTP status.
  EXPECT_NE(ex_.OrdersJson().find(R"("status":"HTTP 429","code":429)"), std::string::npos);
  EXPECT_EQ(rest_.Call("GET", "/api/v3/ping").status, 200);  // another path
  clock_.Advance(1'500);
  // After 1.5 s, 0.5 s of the limit is left, and the header reports 1.
  EXPECT_EQ(Header(rest_.Order(buy_), "Retry-After"), "1");
  clock_.Advance(500);  // the two seconds are over
  EXPECT_EQ(rest_.Order(buy_).status, 200);

  // An empty path limits every path, ping included. The 418 body names the end of the ban: the
  // clock plus 60 000 ms.
  Set(R"({"rate-limit":418,"rate-limit-path":"","retry-after":60})");
  RestAnswer banned = rest_.Call("GET", "/api/v3/ping");
  EXPECT_EQ(banned.status, 418);
  EXPECT_EQ(Code(banned), -1003);
  EXPECT_EQ(Header(banned, "Retry-After"), "60");
  EXPECT_NE(banned.body.find("IP banned until " + std::to_string(clock_.Get() + 60'000)), std::string::npos)
      << banned.body;
  // The weight header is present even on a banned answer.
  EXPECT_TRUE(Header(banned, "X-MBX-USED-WEIGHT-1M"));
  // rate-limit 0 turns the limit off.
  Set(R"({"rate-limit":0})");
  EXPECT_EQ(rest_.Call("GET", "/api/v3/ping").status, 200);
}

// A positive skew puts the server clock ahead of the fake clock. Each request is stamped at the
// fake clock plus stamp_offset_ms and is checked against the skewed server time.
TEST_F(RestFaultsTest, SkewedServerClock) {
  struct Case {
    int64_t skew_ms;
    int64_t stamp_offset_ms;  // the request's timestamp against the wall clock
    int code;
    const char* msg;
  } cases[] = {
      {0, 0, 0, nullptr},
      {3'000, 0, 0, nullptr},  // 3 s behind the server: inside the 5 s recvWindow
      {6'000, 0, -1021, "Timestamp for this request is outside of the recvWindow."},
      {-1'500, 0, -1021, "Timestamp for this request was 1000ms ahead of the server's time."},
      {6'000, 6'000, 0, nullptr},  // a client that signs with the server's time
  };
  for (const Case& c : cases) {
    Set("{\"clock-skew-ms\":" + std::to_string(c.skew_ms) + "}");
    RestAnswer time = rest_.Call("GET", "/api/v3/time");
    // /api/v3/time reports the skewed time.
    EXPECT_EQ(time.body, "{\"serverTime\":" + std::to_string(clock_.Get() + c.skew_ms) + "}");
    RestAnswer a = rest_.Call("GET", "/api/v3/account?" + localx_test::SignedAt("", clock_.Get() + c.stamp_offset_ms));
    EXPECT_EQ(Code(a), c.code) << c.skew_ms << ": " << a.body;
    if (c.msg) {
      EXPECT_EQ(a.body, ErrorJson(c.code, c.msg));
    }
    // Every refusal here is a 400.
    if (c.code) {
      EXPECT_EQ(a.status, 400);
    }
  }
}

TEST_F(RestFaultsTest, HtmlPageInsteadOfJson) {
  // Each path gets its own status with the HTML page: a 200 page for the account and a 502 page
  // for orders.
  Set(R"({"html-path":{"/api/v3/account":200,"/api/v3/order":502}})");
  RestAnswer a = rest_.Get("/api/v3/account", "");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(a.body.substr(0, 15), "<!DOCTYPE html>");
  std::string before = Balance("USDC");
  // The HTML answer replaces the order: the balance is unchanged, and the record shows the status
  // and the page type.
  EXPECT_EQ(rest_.Order(buy_).status, 502);
  EXPECT_EQ(Balance("USDC"), before);
  EXPECT_NE(ex_.OrdersJson().find(R"("status":"HTTP 502 text/html")"), std::string::npos);
  // The switch also takes "path=status" text; a status of 0 clears that path.
  Set(R"({"html-path":"/api/v3/account=0"})");
  EXPECT_EQ(rest_.Get("/api/v3/account", "").content_type, "application/json;charset=UTF-8");
}

TEST_F(RestFaultsTest, EmptyBookSideOnPurpose) {
  std::mutex mu;
  std::vector<std::string> events;
  // events is filled by the callback and read at the end, both under mu.
  int64_t id = ex_.Subscribe({"btcusdc@bookTicker"}, false, [&](std::shared_ptr<const std::string> m) {
    std::lock_guard lock(mu);
    events.push_back(*m);
  });
  // Only BTCUSDC's ask is emptied; its bid stays.
  Set(R"({"empty-book":"BTCUSDC=ask"})");
  EXPECT_NE(ex_.BookTickerJson().find(R"({"symbol":"BTCUSDC","bidPrice":"30000.00000000","bidQty":"1.50000000",)"
                                      R"("askPrice":"0.00000000","askQty":"0.00000000"})"),
            std::string::npos);
  // A buy needs the ask, so it is refused.
  EXPECT_EQ(rest_.Order(buy_).body, ErrorJson(-2010, "Order book has no liquidity for this symbol."));
  EXPECT_EQ(rest_.Order("symbol=BTCUSDC&side=SELL&type=MARKET&quantity=0.1").status, 200);  // the bid is there
  Set(R"({"empty-book":"BTCUSDC=none"})");
  EXPECT_EQ(rest_.Order(buy_).status, 200);
  // Unsubscribing before reading keeps any further callbacks from adding events.
  ex_.Unsubscribe(id);
  // The stream showed the side empty at once, and filled again when cleared.
  std::lock_guard lock(mu);
  // There are exactly two events, one when the side was emptied and one when it was restored; the
  // orders placed in between sent none.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_NE(events[0].find(R"("b":"30000.00000000","B":"1.50000000","a":"0.00000000","A":"0.00000000")"),
            std::string::npos)
      << events[0];
  EXPECT_NE(events[1].find(R"("a":"30001.00000000")"), std::string::npos) << events[1];
}

}  // namespace
}  // namespace localx
