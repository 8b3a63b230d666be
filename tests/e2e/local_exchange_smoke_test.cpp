// The end-to-end harness against the real local-exchange program.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "support/harness.h"

namespace {

using namespace std::chrono_literals;

TEST(LocalExchangeSmokeTest, ServesRestAndAdminAndStopsOnSigterm) {
  e2e::LocalExchange ex({"--api-key", "smoke-key", "--api-secret", "smoke-secret"});
  EXPECT_EQ(ex.url(), "http://127.0.0.1:" + std::to_string(ex.port()));
  EXPECT_EQ(ex.ws_url(), "ws://127.0.0.1:" + std::to_string(ex.port()));

  e2e::HttpResponse ping = ex.Get("/api/v3/ping");
  EXPECT_EQ(ping.status, 200);
  EXPECT_EQ(ping.body, "{}");
  EXPECT_NE(ex.Get("/api/v3/exchangeInfo").body.find(R"("symbol":"BTCUSDT")"), std::string::npos);

  ASSERT_TRUE(ex.PushTickers(
      R"([{"symbol":"BTCUSDT","bidPrice":"42000","bidQty":"1","askPrice":"42001","askQty":"1"}])"));
  EXPECT_NE(ex.Get("/api/v3/ticker/bookTicker").body.find(R"("symbol":"BTCUSDT","bidPrice":"42000.00000000")"),
            std::string::npos);
  EXPECT_EQ(ex.Orders(), "[]");
  EXPECT_EQ(ex.Streams(), "[]");
  EXPECT_TRUE(ex.SetBalances(R"({"USDC":"50"})"));
  EXPECT_EQ(ex.Balances(), R"({"USDC":"50.00000000"})");

  // An unsigned order is refused and, not being authenticated, not recorded.
  e2e::HttpResponse order = e2e::HttpRequest(ex.port(), "POST", "/api/v3/order", "symbol=BTCUSDT");
  EXPECT_EQ(order.status, 401);
  EXPECT_EQ(ex.Orders(), "[]");

  ex.process().Signal(SIGTERM);
  EXPECT_EQ(ex.process().Wait(e2e::Deadline(10s)), 0);
}

TEST(LocalExchangeSmokeTest, FaultSwitchesFromTheCommandLineAndTheHarness) {
  // The limit starts when the exchange reads its switches and its Retry-After counts down from there.
  const auto before_start = std::chrono::steady_clock::now();
  e2e::LocalExchange ex({"--api-key", "smoke-key", "--api-secret", "smoke-secret", "--clock-skew-ms", "-5000",
                         "--rate-limit", "429", "--rate-limit-path", "/api/v3/order", "--retry-after", "600"});
  EXPECT_NE(ex.Faults().find(R"("clock-skew-ms":-5000)"), std::string::npos) << ex.Faults();

  // Every answer reports the minute's weight; the harness reads the same count.
  e2e::HttpResponse info = ex.Get("/api/v3/exchangeInfo");
  EXPECT_EQ(info.headers["X-MBX-USED-WEIGHT-1M"], "20");
  EXPECT_EQ(ex.UsedWeight(), 20);

  // Order requests answered by a switch are recorded with their client order id. Each Retry-After
  // is the configured wait less the whole seconds gone since the limit began: never more than the
  // last one, never less than what the time elapsed allows, however slow the machine.
  int64_t last_wait = 600;
  for (int i = 0; i < 2; ++i) {
    e2e::HttpResponse r = e2e::HttpRequest(ex.port(), "POST", "/api/v3/order",
                                           "symbol=BTCUSDC&side=BUY&type=MARKET&quantity=1&newClientOrderId=twice");
    const auto elapsed_s =
        std::chrono::ceil<std::chrono::seconds>(std::chrono::steady_clock::now() - before_start).count();
    EXPECT_EQ(r.status, 429);
    const int64_t wait = std::stoll(r.headers["Retry-After"]);
    EXPECT_LE(wait, last_wait);
    EXPECT_GE(wait, 600 - elapsed_s);
    last_wait = wait;
  }
  std::vector<e2e::LocalExchange::RecordedOrder> orders = ex.OrderRecords();
  ASSERT_EQ(orders.size(), 2u) << ex.Orders();
  EXPECT_EQ(orders[0].status, "HTTP 429");
  EXPECT_EQ(orders[0].clientOrderId, "twice");
  EXPECT_EQ(orders[0].orderId, 0);
  EXPECT_EQ(ex.ClientOrderIdsSentTwice(), std::vector<std::string>{"twice"});

  ASSERT_TRUE(ex.SetFault("html-path", R"("/api/v3/ping=200")"));
  EXPECT_EQ(ex.Get("/api/v3/ping").headers["Content-Type"], "text/html; charset=utf-8");
  EXPECT_FALSE(ex.SetFault("no-such-switch", "1"));
  ASSERT_TRUE(ex.ClearFaults());
  EXPECT_EQ(ex.Get("/api/v3/ping").body, "{}");
  EXPECT_NE(ex.Faults().find(R"("clock-skew-ms":0)"), std::string::npos) << ex.Faults();
}

TEST(LocalExchangeSmokeTest, ProcessRunsInItsDirectoryWithExtraEnvironment) {
  e2e::TempDir dir;
  e2e::Process p("/bin/sh", {"-c", "pwd; echo \"$SMOKE_VALUE\"; echo oops >&2"}, dir.path(),
                 {{"SMOKE_VALUE", "forty-two"}});
  EXPECT_EQ(p.Wait(e2e::Deadline(10s)), 0);
  std::string out = p.Stdout();
  EXPECT_NE(out.find("velmora-e2e-"), std::string::npos) << out;
  EXPECT_NE(out.find("forty-two"), std::string::npos) << out;
  EXPECT_TRUE(e2e::WaitForFileContains(p.stderr_path(), "oops", e2e::Deadline(5s)));
}

}  // namespace
