// The end-to-end harness against the real local-exchange program.
#include <gtest/gtest.h>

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
