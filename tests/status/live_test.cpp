// The status page of the real bot, end to end: triangle mode in simulation against the local
// exchange with STATUS_ADDR=127.0.0.1:0. /metrics read by the strict reader, /status against
// what the run did, the page in headless Chromium at two widths, a refused remote address, and
// clients that are slow, half-open or vanish while the bot goes on trading.
#include <gtest/gtest.h>
#include <signal.h>
#include <simdjson.h>

#include <cstdio>
#include <filesystem>

#include "e2e/small_market.h"
#include "status/exposition.h"
#include "status/http.h"
#include "status/page_check.h"
#include "support/harness.h"

namespace {

using namespace std::chrono_literals;

const char* kMispricing =
    R"([{"symbol":"ETHUSDC","bidPrice":"1600.00000000","bidQty":"100.00000000","askPrice":"1600.10000000","askQty":"100.00000000"}])";

struct LiveBot {
  e2e::TempDir dir;
  std::unique_ptr<e2e::LocalExchange> exchange;
  std::unique_ptr<e2e::Process> bot;

  explicit LiveBot(const std::string& statusLines) {
    auto args = e2e::WriteMarket(dir, e2e::TriangleMarket());
    args.insert(args.end(), {"--api-key", "st-key", "--api-secret", "st-secret"});
    exchange = std::make_unique<e2e::LocalExchange>(args);
    e2e::WriteFile(dir / ".env", "SIMULATION_MODE=true\nTRADING_MODE=triangle\nWD_ENABLED=true\n"
                                 "BASE_ASSETS=USDC,BTC,ETH\n"
                                 "BINANCE_API_KEY=st-key\nBINANCE_SECRET_KEY=st-secret\n"
                                 "BINANCE_API_URL=" + exchange->url() + "\n"
                                 "BINANCE_STREAM_URL=" + exchange->ws_url() + "\n" + statusLines);
    bot = std::make_unique<e2e::Process>(VELMORA_BIN, std::vector<std::string>{}, dir.path(),
                                         std::map<std::string, std::string>{{"VELMORA_ROOT", dir.path()}});
  }
  std::string Log() { return e2e::ReadFile(dir / "log/velmora.log"); }
  bool LogHas(const std::string& text, e2e::Clock::duration d = 30s) {
    return e2e::WaitForFileContains(dir / "log/velmora.log", text, e2e::Deadline(d));
  }
  // The port of "Status page listening on http://127.0.0.1:PORT/", once logged.
  int StatusPort() {
    const std::string marker = "Status page listening on http://127.0.0.1:";
    if (!LogHas(marker)) return 0;
    const std::string log = Log();
    return std::atoi(log.c_str() + log.find(marker) + marker.size());
  }
  // Ready: streams open and the first prices in.
  void Running() {
    ASSERT_TRUE(LogHas("Looking for arbitrage opportunities...")) << Log();
    ASSERT_TRUE(exchange->WaitForStream("ethusdc@bookTicker", e2e::Deadline(30s))) << exchange->Streams();
  }
  void Execute() {
    ASSERT_TRUE(exchange->PushTickers(kMispricing));
    ASSERT_TRUE(e2e::WaitForFileContains(dir / "log/simulated-trades.log", "Executed triangle [", e2e::Deadline(30s)))
        << Log();
  }
  void Stop() {
    bot->Signal(SIGINT);
    EXPECT_EQ(bot->Wait(e2e::Deadline(30s)), 0) << Log();
  }
};

TEST(StatusLive, MetricsAndStatusDescribeTheRun) {
  LiveBot run("STATUS_ADDR=127.0.0.1:0\nSTATUS_INTERVAL=1\n");
  const int port = run.StatusPort();
  ASSERT_GT(port, 0) << run.Log();
  run.Running();
  run.Execute();

  // /metrics: every family declared, valid, no duplicate series, and the run's figures.
  exposition::Text metrics;
  ASSERT_TRUE(e2e::WaitUntil(
      [&] {
        auto a = http_test::Get(port, "/metrics");
        metrics = {};
        EXPECT_EQ(a.status, 200);
        EXPECT_NE(a.headers.find("Content-Type: text/plain; version=0.0.4"), std::string::npos) << a.headers;
        EXPECT_EQ(exposition::Parse(a.body, metrics), "") << a.body;
        // An event counts as applied once its triangles have been evaluated (the execution
        // happens inside): wait for both.
        return metrics.Value("velmora_stream_connections_open") == 1 &&
               metrics.Value("velmora_triangle_executions_total", {{"kind", "simulated"}}) == 1 &&
               metrics.Value("velmora_stream_events_applied_total", {{"stream", "1"}}) >= 1;
      },
      e2e::Deadline(20s)));
  for (const char* family :
       {"velmora_stream_events_received_total", "velmora_stream_events_applied_total",
        "velmora_stream_decode_errors_total", "velmora_stream_connections_open", "velmora_stream_reconnects_total",
        "velmora_stream_last_event_age_seconds", "velmora_triangle_evaluations_total",
        "velmora_triangle_cache_hits_total", "velmora_triangle_opportunities_total",
        "velmora_triangle_executions_total", "velmora_orders_sent_total", "velmora_orders_refused_total",
        "velmora_rest_requests_total", "velmora_rest_used_weight", "velmora_positions_open",
        "velmora_realised_profit_usdc", "process_resident_memory_bytes", "process_cpu_seconds_total"})
    EXPECT_EQ(metrics.families.count(family), 1u) << family;
  EXPECT_GE(metrics.Value("velmora_stream_events_received_total", {{"stream", "1"}}), 1);
  EXPECT_GE(metrics.Value("velmora_stream_events_applied_total", {{"stream", "1"}}), 1);
  EXPECT_GE(metrics.Value("velmora_triangle_evaluations_total"), 1);
  EXPECT_GE(metrics.Value("velmora_triangle_opportunities_total"), 1);
  EXPECT_EQ(metrics.Value("velmora_triangle_executions_total", {{"kind", "live"}}), 0);
  EXPECT_EQ(metrics.Value("velmora_orders_sent_total"), 0) << "simulation sends no order";
  EXPECT_GT(metrics.Value("velmora_realised_profit_usdc", {{"mode", "triangle"}}), 0.01);
  EXPECT_EQ(metrics.Value("velmora_rest_requests_total", {{"endpoint", "/api/v3/exchangeInfo"}, {"status", "200"}}), 1);
  EXPECT_EQ(metrics.Value("velmora_rest_requests_total", {{"endpoint", "/api/v3/account"}, {"status", "200"}}), 1);
  EXPECT_GE(metrics.Value("velmora_rest_used_weight"), 1);
  EXPECT_GT(metrics.Value("process_resident_memory_bytes"), 1e6);
  EXPECT_GT(metrics.Value("process_cpu_seconds_total"), 0);

  // /status against the run.
  auto a = http_test::Get(port, "/status");
  ASSERT_EQ(a.status, 200);
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  ASSERT_EQ(parser.parse(a.body).get(doc), simdjson::SUCCESS) << a.body;
  EXPECT_EQ(std::string_view(doc["mode"]), "triangle");
  EXPECT_TRUE(bool(doc["simulation"]));
  EXPECT_GT(double(doc["uptime_seconds"]), 0);
  EXPECT_FALSE(std::string_view(doc["started"]).empty());
  auto streams = doc["streams"].get_array();
  ASSERT_EQ(streams.size(), 1u) << a.body;
  EXPECT_EQ(uint64_t(streams.at(0)["symbols"]), 3u);
  EXPECT_TRUE(bool(streams.at(0)["connected"]));
  EXPECT_LT(double(streams.at(0)["last_event_age_seconds"]), 60);
  auto closest = doc["closest_triangles"].get_array();
  ASSERT_GE(closest.size(), 1u) << a.body;
  ASSERT_LE(closest.size(), 5u) << a.body;
  EXPECT_EQ(std::string_view(closest.at(0)["triangle"]).front(), '[');
  auto recent = doc["recent_executions"].get_array();
  ASSERT_EQ(recent.size(), 1u) << a.body;
  EXPECT_EQ(std::string_view(recent.at(0)["mode"]), "triangle");
  EXPECT_EQ(std::string_view(recent.at(0)["name"]).front(), '[');
  EXPECT_EQ(uint64_t(doc["totals"]["executions"]), 1u);
  EXPECT_GT(double(doc["totals"]["profit"]), 0.01);
  EXPECT_EQ(doc["positions"].get_array().size(), 0u);
  // Every time in UTC; the profit over time; the balances (simulation reads no account); the
  // latency measured since the page is served; the settings without a secret.
  EXPECT_EQ(std::string_view(doc["started"]).back(), 'Z');
  EXPECT_EQ(std::string_view(recent.at(0)["time"]).back(), 'Z');
  EXPECT_FALSE(bool(recent.at(0)["live"]));
  EXPECT_EQ(recent.at(0)["legs"].get_array().size(), 0u);
  ASSERT_EQ(doc["profit_series"].get_array().size(), 1u);
  EXPECT_DOUBLE_EQ(double(doc["profit_series"].at(0).at(1)), double(doc["totals"]["profit"]));
  EXPECT_EQ(std::string_view(doc["balances"]["source"]), "simulation");
  EXPECT_GE(uint64_t(doc["latency"]["events"]), 1u);
  EXPECT_GT(double(doc["latency"]["max_us"]), 0);
  EXPECT_NE(a.body.find(R"(["BINANCE_API_KEY","set"])"), std::string::npos) << a.body;
  EXPECT_EQ(a.body.find("st-key"), std::string::npos);
  EXPECT_EQ(a.body.find("st-secret"), std::string::npos);

  // The status line, in the log and on the console.
  ASSERT_TRUE(run.LogHas("Status: ")) << run.Log();
  EXPECT_NE(run.Log().find("streams 1/1 up"), std::string::npos);
  EXPECT_TRUE(e2e::WaitUntil([&] { return run.bot->Stdout().find("Status: ") != std::string::npos; },
                             e2e::Deadline(10s)));
  run.Stop();
  EXPECT_EQ(run.exchange->Orders(), "[]");
}

// A stream closed by the exchange: the page shows it down, then reopened with one reconnect.
TEST(StatusLive, ReconnectsAreCountedPerStream) {
  LiveBot run("STATUS_ADDR=127.0.0.1:0\n");
  const int port = run.StatusPort();
  ASSERT_GT(port, 0) << run.Log();
  run.Running();
  // New connections are refused until the switches are off: an attempt that comes before the
  // test clears them, however soon, fails instead of opening and being closed again (a second
  // reconnect).
  ASSERT_TRUE(run.exchange->SetFaults(R"({"close-streams":true,"refuse-streams":true})"));
  ASSERT_TRUE(run.LogHas("Stream for 3 symbols dropped")) << run.Log();
  ASSERT_TRUE(run.exchange->ClearFaults());
  ASSERT_TRUE(run.LogHas("Stream for 3 symbols reopened", 60s)) << run.Log();
  exposition::Text metrics;
  EXPECT_TRUE(e2e::WaitUntil(
      [&] {
        metrics = {};
        EXPECT_EQ(exposition::Parse(http_test::Get(port, "/metrics").body, metrics), "");
        return metrics.Value("velmora_stream_reconnects_total", {{"stream", "1"}}) == 1 &&
               metrics.Value("velmora_stream_connections_open") == 1;
      },
      e2e::Deadline(20s)));
  auto a = http_test::Get(port, "/status");
  EXPECT_NE(a.body.find("\"connected\":true"), std::string::npos) << a.body;
  EXPECT_NE(a.body.find("\"reconnects\":1"), std::string::npos) << a.body;
  run.Stop();
}

TEST(StatusLive, RemoteAddressIsRefusedAndTheBotRunsOn) {
  LiveBot run("STATUS_ADDR=0.0.0.0:0\n");
  ASSERT_TRUE(run.LogHas("is not a loopback address; set STATUS_ALLOW_REMOTE=true")) << run.Log();
  run.Running();
  EXPECT_EQ(run.Log().find("Status page listening"), std::string::npos);
  run.Stop();
}

TEST(StatusLive, SlowAndClosedClientsNeverBlockTheBot) {
  LiveBot run("STATUS_ADDR=127.0.0.1:0\n");
  const int port = run.StatusPort();
  ASSERT_GT(port, 0) << run.Log();
  run.Running();
  // Idle connections up to the server's cap, half-sent requests, answers never read, and
  // clients that ask and vanish.
  std::vector<int> fds;
  for (int i = 0; i < 40; ++i) {
    int fd = http_test::Connect(port);
    if (fd < 0) continue;
    if (i % 4 == 1) http_test::SendAll(fd, "GET /metrics HTTP/1.1\r\nHo");
    if (i % 4 == 2) http_test::SendAll(fd, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    if (i % 4 == 3) {
      http_test::SendAll(fd, "GET /status HTTP/1.1\r\nHost: x\r\n\r\n");
      ::close(fd);
      continue;
    }
    fds.push_back(fd);
  }
  // The bot still trades on time and stops at once.
  run.Execute();
  const auto stopAt = std::chrono::steady_clock::now();
  run.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 10s);
  for (int fd : fds) ::close(fd);
}

// Fifty clients that each send a request line and nothing more: the page is still answered
// while they wait for their deadline.
TEST(StatusLive, FiftyHalfOpenConnectionsDoNotDenyThePage) {
  LiveBot run("STATUS_ADDR=127.0.0.1:0\n");
  const int port = run.StatusPort();
  ASSERT_GT(port, 0) << run.Log();
  run.Running();
  std::vector<int> halfOpen;
  for (int i = 0; i < 50; ++i) {
    const int fd = http_test::Connect(port);
    ASSERT_GE(fd, 0) << i;
    ASSERT_TRUE(http_test::SendAll(fd, "GET / HTTP/1.1\r\n"));
    halfOpen.push_back(fd);
  }
  EXPECT_EQ(http_test::Get(port, "/", 20000).status, 200);
  EXPECT_EQ(http_test::Get(port, "/status", 20000).status, 200);
  for (int fd : halfOpen) ::close(fd);
  run.Stop();
}

// The page in headless Chromium, at a phone's width and a desktop's: the run's figures, the
// triangle's section with the execution, the latency, balances said to be simulated, the
// settings without a secret.
TEST(StatusLive, PageShowsTheTriangleRunAtEveryWidth) {
  LiveBot run("STATUS_ADDR=127.0.0.1:0\n");
  const int port = run.StatusPort();
  ASSERT_GT(port, 0) << run.Log();
  run.Running();
  run.Execute();
  const std::string triangle = "[BTCUSDC -> ETHBTC -> ETHUSDC]";
  page_check::Expect want{"triangle",
                          {{"streams-up", "1 / 1"},
                           {"mode", "triangle \u00b7 simulation"},
                           {"trades", "1"},
                           {"executions", triangle},
                           {"executions", "simulated: no orders sent"},
                           {"closest", "[BTCUSDC"},
                           {"chart-note", "1 points"},
                           {"balances-note", "Simulation: the account is not read"},
                           {"health", "Tick to decision"},
                           {"health", "\u00b5s over "},
                           {"settings", "BINANCE_SECRET_KEY"}},
                          {"st-key", "st-secret"}};
  std::string why;
  if (!page_check::Check(port, run.dir.path(), want, &why)) GTEST_SKIP() << why;
  run.Stop();
}

}  // namespace
