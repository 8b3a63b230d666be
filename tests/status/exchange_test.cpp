// Requests and orders as the metrics count them: an exchange client talking to the local
// exchange with the status page's request observer on.
#include <gtest/gtest.h>

#include <cmath>

#include "client/client.h"
#include "e2e/small_market.h"
#include "status/exchange.h"
#include "status/exposition.h"
#include "status/metrics.h"
#include "support/harness.h"

namespace {

// The counts as the exposition shows them.
exposition::Text Counts() {
  // Each call builds a fresh registry over the shared counters from status::Exchange(), so two
  // calls read the same counts at two moments. Its output must also pass the strict exposition
  // reader.
  status::Registry r;
  auto& c = status::Exchange();
  r.Add({"x_requests_total", "Requests.", status::MetricType::kCounter,
         [&](std::vector<status::Sample>& out) { c.requests.Collect(out); }});
  r.Add({"x_refused_total", "Refused.", status::MetricType::kCounter,
         [&](std::vector<status::Sample>& out) { c.ordersRefused.Collect(out); }});
  r.AddValue("x_sent_total", "Sent.", status::MetricType::kCounter,
             [&] { return static_cast<double>(c.ordersSent.Value()); });
  exposition::Text t;
  EXPECT_EQ(exposition::Parse(r.Exposition(), t), "");
  return t;
}

// A series not counted yet is absent, and Text::Value gives NaN for it; reading that as 0 lets a
// delta start from nothing.
double Or0(double v) { return std::isnan(v) ? 0 : v; }

TEST(ExchangeCounts, RequestsByEndpointAndStatusOrdersSentAndRefusedByCode) {
  e2e::TempDir dir;
  auto args = e2e::WriteMarket(dir, e2e::TriangleMarket());
  args.insert(args.end(), {"--api-key", "ex-key", "--api-secret", "ex-secret"});
  e2e::LocalExchange exchange(args);
  client::Client c("ex-key", "ex-secret", exchange.url());
  // The counters are shared and may already hold counts, so the test reads them before and after
  // and compares differences.
  const auto before = Counts();
  // Counting starts here, after the exchange and client are set up, and stops at the second
  // ObserveExchange call below.
  status::ObserveExchange(true);

  EXPECT_FALSE(c.GetExchangeInfo().err);
  EXPECT_FALSE(c.GetBookTickers().err);
  const auto filled = c.CreateMarketOrder("BTCUSDC", "BUY", "0.001", "status-test-1");
  EXPECT_FALSE(filled.err) << filled.err.Text();
  // The unknown symbol is answered with code -1121, which shows up three times below: as an order
  // request with status 400, as one of the two orders sent, and as a refusal under its code.
  const auto refused = c.CreateMarketOrder("NOPEUSDC", "BUY", "1", "status-test-2");
  EXPECT_EQ(refused.code, -1121) << refused.err.Text();
  // A client with the wrong key gets a 401 from the account endpoint, counted like any other
  // answer.
  client::Client wrongKey("other-key", "ex-secret", exchange.url());
  EXPECT_TRUE(wrongKey.GetAccount().err);
  status::ObserveExchange(false);
  EXPECT_FALSE(c.GetExchangeInfo().err);  // not counted

  const auto after = Counts();
  auto delta = [&](const std::string& name, const std::map<std::string, std::string>& labels) {
    return Or0(after.Value(name, labels)) - Or0(before.Value(name, labels));
  };
  // Value needs the label set to match exactly, so each request series carries only endpoint and
  // status, and the endpoint label is the bare path.
  EXPECT_EQ(delta("x_requests_total", {{"endpoint", "/api/v3/exchangeInfo"}, {"status", "200"}}), 1);
  EXPECT_EQ(delta("x_requests_total", {{"endpoint", "/api/v3/ticker/bookTicker"}, {"status", "200"}}), 1);
  EXPECT_EQ(delta("x_requests_total", {{"endpoint", "/api/v3/order"}, {"status", "200"}}), 1);
  EXPECT_EQ(delta("x_requests_total", {{"endpoint", "/api/v3/order"}, {"status", "400"}}), 1);
  EXPECT_EQ(delta("x_requests_total", {{"endpoint", "/api/v3/account"}, {"status", "401"}}), 1);
  EXPECT_EQ(delta("x_sent_total", {}), 2);
  EXPECT_EQ(delta("x_refused_total", {{"code", "-1121"}}), 1);
  EXPECT_GE(c.UsedWeight(), 1) << "the weight gauge reads the client's last X-MBX-USED-WEIGHT-1M";
  // No key, secret or signature in any label.
  const std::string text = [&] {
    status::Registry r;
    r.Add({"x_requests_total", "Requests.", status::MetricType::kCounter,
           [&](std::vector<status::Sample>& out) { status::Exchange().requests.Collect(out); }});
    return r.Exposition();
  }();
  EXPECT_EQ(text.find("ex-secret"), std::string::npos);
  EXPECT_EQ(text.find("signature"), std::string::npos);
}

}  // namespace
