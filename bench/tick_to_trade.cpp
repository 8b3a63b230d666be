// Tick to trade on the full-size workload (workload.h), through real sockets: a loopback
// WebSocket server replays the workload's combined-stream frames at a steady rate to the
// bot's own stream client, book-ticker handler and order book in live triangle mode, and
// once a second injects a frame that makes one triangle profitable (its first leg priced 3 %
// better, with room at that price; the next frame restores the quote). Orders go out through
// the bot's execution thread and exchange client, on the order connection opened ahead, to a
// loopback stand-in that refuses them (insufficient balance), so that nothing is held.
//
// Reports, with the load average beside them:
// - arrival to decision over every event: from the read that completed the frame to the end
//   of its handling (the bot's latency report);
// - the same for the injected frames: from that read to the decision, the moment the injected
//   triangle, priced and gated as the bot does it, takes the execution slot;
// - decision to order: from there to the first order's request, signed, handed whole to the
//   socket (the exchange client's request note): the log lines, the hand-over to the execution
//   thread, and the order path.
//
//   bench_tick_to_trade [--frames N] [--rate FRAMES_PER_S] [--seed N]
#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/book_ticker_handler.h"
#include "status/latency.h"
#include "arbitrage/engine.h"
#include "arbitrage/execution_thread.h"
#include "arbitrage/triangle.h"
#include "bot_book.h"
#include "client/client.h"
#include "client/stand_ins.h"
#include "client/stream.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t nowNs() { return client::SteadyNowNs(); }

// Filled by the bot's threads, read by the replay between injections.
std::atomic<int64_t> decisionNs{0};   // the injected triangle took the execution slot
std::atomic<int64_t> decisionArrivalNs{0};
std::atomic<int64_t> orderSentNs{0};  // the first order after it was on the socket
std::atomic<int64_t> orderAskedNs{0};  // when the client was asked for that order
std::atomic<int64_t> orderWriteNs{0};  // when the write of that order to the socket began
// Another triangle, made profitable by the same injection, took the execution slot first.
std::atomic<bool> otherFirst{false};
int crowded = 0;  // injections left out for that
std::atomic<int64_t> handedNs{0};      // the stream thread was done with the deciding event
std::atomic<const arbitrage::Triangle*> watched{nullptr};  // the injected triangle
thread_local int64_t eventArrivalNs = 0;

void observeRequest(const client::RequestNote& note) {
  int64_t none = 0;
  // The first order written after the decision: the injected triangle's leg A. One written
  // before it is another triangle's, which the same injection made profitable and which took the
  // slot first (the injected one waits for it to be done).
  const int64_t decided = decisionNs.load();
  if (!note.order || note.sentNs == 0) return;
  if (decided == 0 || note.sentNs < decided) {
    otherFirst = true;
    return;
  }
  if (orderSentNs.compare_exchange_strong(none, note.sentNs)) {
    orderAskedNs = note.startNs;
    orderWriteNs = note.writeNs;
  }
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

std::string fmt(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.8f", v);
  return buf;
}

// A frame for symbol s with these texts.
std::string frameFor(const workload::Symbol& s, int64_t u, const std::string& bid, const std::string& bidQty,
                     const std::string& ask, const std::string& askQty) {
  return R"({"stream":")" + client::StreamName(s.name) + R"(","data":{"u":)" + std::to_string(u) + R"(,"s":")" +
         s.name + R"(","b":")" + bid + R"(","B":")" + bidQty + R"(","a":")" + ask + R"(","A":")" + askQty + R"("}})";
}

struct Sample {
  double arrivalToDecisionUs, decisionToOrderUs;
  double streamThreadUs;  // decision until the stream thread is done with the event (log lines, hand-over, the rest of its triangles)
  double toClientUs;      // decision until the execution thread asks the client for the order
  double clientUs;        // the client: signing and writing
  double writeUs;         // of which the write to the socket (the kernel's loopback send)
};

struct Percentiles {
  double p50 = 0, p99 = 0, max = 0;
};
Percentiles percentiles(std::vector<double> v) {
  Percentiles p;
  if (v.empty()) return p;
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)]; };
  return {at(0.5), at(0.99), v.back()};
}

// Injects a mispricing on triangle t's first leg, then restores the quote; waits for the
// decision and the order. false: no decision came.
bool inject(standin::WsServer::WS& ws, const workload::Workload& w, const arbitrage::Orderbook& ob,
            const std::map<std::string, const arbitrage::Triangle*>& byName, int t, int64_t& u,
            std::vector<Sample>& samples) {
  const workload::Triangle& tr = w.triangles[t];
  const workload::Symbol& s = w.symbols[tr.leg[0]];
  const std::string name = "[" + s.name + " -> " + w.symbols[tr.leg[1]].name + " -> " + w.symbols[tr.leg[2]].name + "]";
  auto it = byName.find(name);
  if (it == byName.end()) return false;
  watched = it->second;
  auto ticker = ob.Find(s.name)->Ticker();
  if (!ticker) return false;
  const double ask = std::stod(ticker->AskPrice), bid = std::stod(ticker->BidPrice);
  decisionNs = 0;
  orderSentNs = 0;
  orderWriteNs = 0;
  otherFirst = false;
  handedNs = 0;
  const std::string big = "100000000.00000000";
  const std::string cheap = frameFor(s, ++u, tr.buy[0] ? ticker->BidPrice : fmt(bid * 1.03), big,
                                     tr.buy[0] ? fmt(ask * 0.97) : ticker->AskPrice, big);
  ws.write(boost::asio::buffer(cheap));
  ws.write(boost::asio::buffer(frameFor(s, ++u, ticker->BidPrice, ticker->BidQty, ticker->AskPrice, ticker->AskQty)));
  // A decision comes within milliseconds or not at all (a leg's rules refuse the trade).
  const auto start = Clock::now();
  while ((decisionNs.load() == 0 || orderSentNs.load() == 0 || handedNs.load() == 0) &&
         Clock::now() < start + std::chrono::milliseconds(500)) {
    if (decisionNs.load() == 0 && Clock::now() > start + std::chrono::milliseconds(30)) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (decisionNs.load() == 0 || orderSentNs.load() == 0 || handedNs.load() == 0) {
    if (std::getenv("BENCH_DEBUG"))
      std::fprintf(stderr, "missed %s: decision %d order %d\n", s.name.c_str(), decisionNs.load() != 0,
                   orderSentNs.load() != 0);
    return false;
  }
  if (otherFirst) {
    // Its decision waited for that triangle's execution: not a figure of the path measured.
    ++crowded;
    return true;
  }
  samples.push_back({double(decisionNs.load() - decisionArrivalNs.load()) / 1e3,
                     double(orderSentNs.load() - decisionNs.load()) / 1e3, double(handedNs.load() - decisionNs.load()) / 1e3,
                     double(orderAskedNs.load() - decisionNs.load()) / 1e3,
                     double(orderSentNs.load() - orderAskedNs.load()) / 1e3,
                     double(orderSentNs.load() - orderWriteNs.load()) / 1e3});
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  workload::Options wo;
  double rate = 10000;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : "0"; };
    if (a == "--frames") wo.frames = std::stoul(next());
    else if (a == "--rate") rate = std::stod(next());
    else if (a == "--seed") wo.seed = std::stoull(next());
    else {
      std::fprintf(stderr, "usage: %s [--frames N] [--rate FRAMES_PER_S] [--seed N]\n", argv[0]);
      return 2;
    }
  }
  logger::Log().SetWriter(std::make_shared<benchbook::NullWriter>());
  workload::Workload w;
  if (std::string err = workload::Generate(VELMORA_DATA_DIR, wo, w); !err.empty()) {
    std::fprintf(stderr, "workload: %s\n", err.c_str());
    return 1;
  }

  // The exchange's order endpoint: refuses every order at once (nothing to settle afterwards).
  standin::HttpServer exchange([](const standin::http::request<standin::http::string_body>&) {
    return standin::Reply{400, R"({"code":-2010,"msg":"Account has insufficient balance for requested action."})"};
  });
  auto client = std::make_shared<client::Client>("bench-key", "bench-secret", exchange.Address());
  client->StartOrderConnection();
  client->CreateMarketOrder("BTCUSDC", "BUY", "0.001", "warm");  // the order connection is open

  auto ob = benchbook::BotOrderBook(w, /*simulation=*/false);
  ob->Client = client;
  arbitrage::TriangleEngine engine(*ob);
  engine.Client = client;
  engine.TradeLogger = std::make_shared<logger::Logger>(std::make_shared<benchbook::NullWriter>());
  engine.Executor = std::make_shared<arbitrage::ExecutionThread>();
  ob->Listener = &engine;
  const auto& triangles = engine.Discover();
  const size_t found = triangles.size();
  // The decision: the moment the injected triangle takes the execution slot on the event that
  // makes it profitable (its pricing, in the event's order, counts as arrival to decision; its
  // log lines, the hand-over and the order path as decision to order). Pricing runs as in the
  // bot: the engine is not hooked per triangle.
  std::map<std::string, const arbitrage::Triangle*> byName;
  for (const auto& t : triangles) byName[t->String()] = t.get();
  engine.OnDecision = [](const arbitrage::Triangle& t) {
    if (&t != watched.load(std::memory_order_relaxed) || decisionNs.load() != 0) return;
    decisionArrivalNs = eventArrivalNs;
    decisionNs = nowNs();
  };
  // The workload's triangles the bot found under the same name (the others are the same
  // cycles the other way round).
  std::vector<int> usable;
  for (int t = 0; t < int(w.triangles.size()); ++t) {
    const auto& tr = w.triangles[t];
    if (byName.count("[" + w.symbols[tr.leg[0]].name + " -> " + w.symbols[tr.leg[1]].name + " -> " +
                     w.symbols[tr.leg[2]].name + "]"))
      usable.push_back(t);
  }
  if (usable.empty()) {
    std::fprintf(stderr, "no triangle of the workload is named as the bot names it\n");
    return 1;
  }
  client::SetRequestObserver(observeRequest);
  client::StampArrivals(true);

  std::vector<Sample> samples;
  int missed = 0;
  std::atomic<bool> replayed{false};
  const size_t perSecond = std::max<size_t>(1, static_cast<size_t>(rate));
  standin::WsServer server([&](standin::WsServer::WS& ws) {
    ws.text(true);
    int64_t u = 1000000000;
    const auto start = Clock::now();
    int injected = 0;
    for (size_t f = 0; f < w.frames.size(); ++f) {
      std::this_thread::sleep_until(start + std::chrono::nanoseconds(static_cast<int64_t>(double(f) * 1e9 / rate)));
      ws.write(boost::asio::buffer(w.frames[f]));
      if (f % perSecond == perSecond - 1) {
        // A triangle the injection makes profitable (some cannot be: a leg's rules refuse it).
        bool done = false;
        for (int attempt = 0; attempt < 20 && !done; ++attempt)
          done = inject(ws, w, *ob, byName, usable[size_t(injected++) * 7919 % usable.size()], u, samples);
        if (!done) ++missed;
      }
    }
    replayed = true;
    standin::WsServer::Drain(ws);
  });

  BookTickerHandler handler{ob};
  // One connection carries every frame: the stand-in sends all of them whatever the address
  // names (the whole list would not fit its request header limit).
  const std::vector<std::string> names{w.symbols.front().name};
  auto [stream, err] = client::OpenCombinedBookTickerStream(
      server.Address() + "/stream?streams=", names,
      [&handler](const client::BookTickerEvent& e) {
        eventArrivalNs = e.ReceivedNs;
        handler.HandleBookTickerEvent(e);
        if (decisionNs.load(std::memory_order_relaxed) != 0 && handedNs.load(std::memory_order_relaxed) == 0)
          handedNs = nowNs();
      },
      [](const utils::Error&) {});
  if (err) {
    std::fprintf(stderr, "stream: %s\n", err.Text().c_str());
    return 1;
  }
  std::printf("workload (seed %llu): %zu symbols, %zu triangles, %zu frames at %.0f frames/s, one injection a second\n",
              static_cast<unsigned long long>(wo.seed), w.symbols.size(), found, w.frames.size(), rate);
  std::printf("load average before: %s\n", loadAverage().c_str());
  while (!replayed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  stream->Stop();
  stream->WaitDone();
  std::printf("load average after:  %s\n", loadAverage().c_str());
  std::printf("arrival to decision, every event: %s\n", status::ArrivalLatencySummary().c_str());
  std::vector<double> a, d;
  for (const auto& s : samples) a.push_back(s.arrivalToDecisionUs), d.push_back(s.decisionToOrderUs);
  const Percentiles pa = percentiles(a), pd = percentiles(d);
  std::printf("injected triangles: %zu decided and ordered, %d missed, %d left out (another triangle the injection "
              "made profitable took the execution slot first)\n",
              samples.size(), missed, crowded);
  std::printf("arrival to decision, injected: p50 %.1f µs, p99 %.1f µs, max %.1f µs\n", pa.p50, pa.p99, pa.max);
  std::printf("decision to order on the socket: p50 %.1f µs, p99 %.1f µs, max %.1f µs\n", pd.p50, pd.p99, pd.max);
  auto part = [&](const char* what, double Sample::*field) {
    std::vector<double> v;
    for (const auto& s : samples) v.push_back(s.*field);
    const Percentiles p = percentiles(v);
    std::printf("  %s: p50 %.1f µs, p99 %.1f µs, max %.1f µs\n", what, p.p50, p.p99, p.max);
  };
  part("decision to the stream thread done with the event (log lines, hand-over, its other triangles)",
       &Sample::streamThreadUs);
  part("decision to the client asked (leg A worked out and noted)", &Sample::toClientUs);
  part("the client (signed and written)", &Sample::clientUs);
  part("of which the write itself (the kernel's send over loopback, waking the stand-in)", &Sample::writeUs);
  std::printf("order connections opened: %d (the first before the replay)\n", exchange.Connections());
  client::SetRequestObserver(nullptr);
  engine.Stop();
  return 0;
}
