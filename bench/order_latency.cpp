// Decision to order sent: from the call that places a MARKET order to the moment the exchange
// has the whole request, over loopback, with the order connection open ahead. Measured idle,
// and while the full price snapshot (the shipped 190 kB data/bookticker.json) is being
// downloaded on the same client, the exchange taking 200 ms before each answer as a slow
// network would; each order is decided at a moment of its own while a download waits for its
// answer. The two figures should be the same: orders have a connection of their own. (With one
// connection for everything, the second figure is the rest of the download, 100 ms on average.)
// Besides the mean (the time column), p50_us and p99_us; in_flight is the share of orders whose
// answer came while the download was still waiting.
//
// The exchange is the tests' loopback stand-in, in-process: it notes the steady clock when an
// order request has arrived whole, the same clock the call is timed with.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "client/stand_ins.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSnapshotHeld = std::chrono::milliseconds(200);

std::string snapshot() {
  std::ifstream in(std::string(VELMORA_DATA_DIR) + "/bookticker.json", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const char* kFilled =
    R"({"symbol":"BTCUSDC","orderId":1,"orderListId":-1,"clientOrderId":"bench","transactTime":1,)"
    R"("price":"0.00000000","origQty":"0.00100000","executedQty":"0.00100000","cummulativeQuoteQty":"25.00000000",)"
    R"("status":"FILLED","timeInForce":"GTC","type":"MARKET","side":"BUY","workingTime":1,)"
    R"("selfTradePreventionMode":"NONE","fills":[{"price":"25000.00","qty":"0.00100000","commission":"0",)"
    R"("commissionAsset":"BTC","tradeId":3}]})";

struct Exchange {
  const std::string body = snapshot();
  std::atomic<int64_t> orderArrivedNs{0};
  std::atomic<int> snapshotsInFlight{0};
  std::atomic<bool> stopping{false};
  standin::HttpServer server{[this](const standin::http::request<standin::http::string_body>& req) {
    const std::string target(req.target());
    if (target.rfind("/api/v3/order", 0) == 0) {
      orderArrivedNs = Clock::now().time_since_epoch().count();
      return standin::Reply{200, kFilled};
    }
    ++snapshotsInFlight;
    const auto until = Clock::now() + kSnapshotHeld;
    while (Clock::now() < until && !stopping) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    --snapshotsInFlight;
    return standin::Reply{200, body};
  }};
};

void BM_DecisionToOrderSent(benchmark::State& state) {
  const bool duringSnapshot = state.range(0) != 0;
  Exchange ex;
  client::Client c("bench-key", "bench-secret", ex.server.Address());
  c.StartOrderConnection();
  if (c.CreateMarketOrder("BTCUSDC", "BUY", "0.001", "warm").err) {  // the connection is open
    state.SkipWithError("the warm-up order failed");
    return;
  }
  std::atomic<bool> stop{false};
  std::thread downloads;
  if (duringSnapshot) {
    downloads = std::thread([&] {
      while (!stop) benchmark::DoNotOptimize(c.GetBookTickers());
    });
    while (ex.snapshotsInFlight.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  int64_t overlapped = 0;
  int i = 0;
  std::vector<double> micros;
  micros.reserve(static_cast<size_t>(state.max_iterations));
  std::mt19937 rng(7);
  for (auto _ : state) {
    // Decided at some moment of its own (up to 2 ms on), while a download waits for its answer.
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
    while (duringSnapshot && ex.snapshotsInFlight.load() == 0) std::this_thread::yield();
    const int64_t start = Clock::now().time_since_epoch().count();
    auto reply = c.CreateMarketOrder("BTCUSDC", "BUY", "0.001", "bench-" + std::to_string(++i));
    const bool inFlight = ex.snapshotsInFlight.load() > 0;
    if (reply.err) {
      state.SkipWithError(reply.err.Text().c_str());
      break;
    }
    overlapped += inFlight;
    const double seconds = static_cast<double>(ex.orderArrivedNs.load() - start) / 1e9;
    state.SetIterationTime(seconds);
    micros.push_back(seconds * 1e6);
  }
  stop = true;
  ex.stopping = true;
  if (downloads.joinable()) downloads.join();
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) { return micros[static_cast<size_t>(q * static_cast<double>(micros.size() - 1))]; };
  state.counters["p50_us"] = at(0.5);
  state.counters["p99_us"] = at(0.99);
  // Orders placed while a snapshot was still being answered, of all those timed.
  state.counters["in_flight"] =
      benchmark::Counter(static_cast<double>(overlapped) / static_cast<double>(std::max<int64_t>(1, i)));
}

BENCHMARK(BM_DecisionToOrderSent)
    ->ArgName("snapshot_in_flight")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(1000);

}  // namespace

BENCHMARK_MAIN();
