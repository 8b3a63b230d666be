// The hot path of triangle mode: a recorded book-ticker stream decoded in-process,
// handled like the stream handler does (lookup, drop unchanged prices, update), the
// order book and the triangles of the market rich in triangles, with simulation on
// and verbose logging off. Beside it, a limit kernel that decodes the same events and
// prices the same triangles from numbers: no cache, no text rounding, no logging.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/rich_market.h"
#include "arbitrage/engine.h"
#include "arbitrage/triangle.h"
#include "logger/logger.h"

namespace {

using namespace arbitrage;

class NullWriter : public logger::Writer {
 public:
  utils::Error Write(std::string_view) override { return {}; }
};

std::string renameFrame(std::string line) {
  for (std::string_view from : {"USDT", "usdt"}) {
    std::string to = from == "USDT" ? "USDC" : "usdc";
    for (size_t p = line.find(from); p != std::string::npos; p = line.find(from, p + 4)) line.replace(p, 4, to);
  }
  return line;
}

struct World {
  richmarket::Market market;
  std::unique_ptr<TriangleEngine> engine;
  std::vector<std::shared_ptr<Triangle>> triangles;
  std::vector<simdjson::padded_string> frames;
  World() {
    logger::Log().SetWriter(std::make_shared<NullWriter>());
    market = richmarket::Build(VELMORA_DATA_DIR);
    Orderbook& ob = *market.ob;
    engine = std::make_unique<TriangleEngine>(ob);
    engine->TradeLogger = std::make_shared<logger::Logger>(std::make_shared<NullWriter>());
    ob.Listener = engine.get();
    auto& g = *ob.Config.GeneralConfig;
    g.SimulationMode = true;
    g.VerboseLogging = false;
    // The 2021 stream against 2023 cross rates looks wildly profitable; an order amount
    // of 0 keeps every pricing and gating step but never fires (no cooldown skips).
    ob.Config.TriangleConfig->OrderUSDCAmount = 0;
    triangles = engine->Discover();
    std::ifstream in(std::string(VELMORA_DATA_DIR) + "/bookticker-stream.jsonl");
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) frames.emplace_back(renameFrame(line));
  }
};

World& world() {
  static World w;
  return w;
}

struct Event {
  std::string_view s, b, B, a, A;
  int64_t u = 0;
};

inline bool decode(simdjson::ondemand::parser& parser, const simdjson::padded_string& frame, Event& e) {
  simdjson::ondemand::document doc;
  if (parser.iterate(frame).get(doc)) return false;
  simdjson::ondemand::object data;
  if (doc["data"].get_object().get(data)) return false;
  if (data["u"].get_int64().get(e.u)) return false;
  if (data["s"].get_string().get(e.s)) return false;
  if (data["b"].get_string().get(e.b)) return false;
  if (data["B"].get_string().get(e.B)) return false;
  if (data["a"].get_string().get(e.a)) return false;
  if (data["A"].get_string().get(e.A)) return false;
  return true;
}

// One pass over the recorded stream through the handler's logic. Returns the number
// of triangle evaluations it caused.
size_t replayOnce(World& w, simdjson::ondemand::parser& parser, size_t& updates) {
  Orderbook& ob = *w.market.ob;
  size_t evaluations = 0;
  for (const auto& frame : w.frames) {
    Event e;
    if (!decode(parser, frame, e)) continue;
    auto sym = ob.Find(e.s);
    if (!sym) continue;
    if (auto t = sym->Ticker(); t && t->AskPrice == e.a && t->BidPrice == e.b) continue;
    BookTicker t{std::string(e.b), std::string(e.B), std::string(e.a), std::string(e.A), e.u};
    auto [found, err] = ob.UpdateBookTicker(e.s, std::move(t));
    benchmark::DoNotOptimize(err);
    ++updates;
    evaluations += w.engine->TrianglesOf(*sym).size();
  }
  return evaluations;
}

void BM_Replay(benchmark::State& state) {
  World& w = world();
  simdjson::ondemand::parser parser;
  size_t evaluations = 0, updates = 0, frames = 0;
  for (auto _ : state) {
    evaluations += replayOnce(w, parser, updates);
    frames += w.frames.size();
  }
  state.counters["events/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  state.counters["ns/eval"] =
      benchmark::Counter(double(evaluations), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["updates/pass"] = double(updates) / double(state.iterations());
  state.counters["evals/pass"] = double(evaluations) / double(state.iterations());
}

// Prices from numbers: per symbol the latest bid/ask and the lot step as floats.
struct Kernel {
  struct Sym {
    double bid = 0, ask = 0, step = 0;
    std::vector<int> triangles;
  };
  struct Leg {
    int sym;
    bool buy;
  };
  std::unordered_map<std::string, int, SymbolKeyHash, std::equal_to<>> index;
  std::vector<Sym> syms;
  std::vector<std::array<Leg, 3>> tris;
  double fee = 0.001, initial = 15;  // the order amount

  explicit Kernel(World& w) {
    Orderbook& ob = *w.market.ob;
    for (const auto& [key, s] : ob.Symbols) {
      index.emplace(key, int(syms.size()));
      Sym k;
      if (auto t = s->Ticker()) {
        std::from_chars(t->BidPrice.data(), t->BidPrice.data() + t->BidPrice.size(), k.bid);
        std::from_chars(t->AskPrice.data(), t->AskPrice.data() + t->AskPrice.size(), k.ask);
      }
      const auto& st = s->Filter.LotSize.StepSize;
      std::from_chars(st.data(), st.data() + st.size(), k.step);
      syms.push_back(k);
    }
    for (const auto& t : w.triangles) {
      std::array<Leg, 3> legs{Leg{index[t->PathA->key], t->PathA->buy}, Leg{index[t->PathB->key], t->PathB->buy},
                              Leg{index[t->PathC->key], t->PathC->buy}};
      for (auto& l : legs) syms[l.sym].triangles.push_back(int(tris.size()));
      tris.push_back(legs);
    }
  }

  double price(int t) const {
    double amount = initial, spent = 0;
    bool first = true;
    for (const Leg& l : tris[t]) {
      const Sym& s = syms[l.sym];
      double q = l.buy ? amount / s.ask : amount;
      if (s.step > 0) q = std::floor(q / s.step) * s.step;
      if (first) spent = l.buy ? q * s.ask : q;
      first = false;
      amount = l.buy ? q * (1 - fee) : s.bid * q * (1 - fee);
    }
    return amount - spent;
  }
};

void BM_LimitKernel(benchmark::State& state) {
  World& w = world();
  static Kernel k(w);
  simdjson::ondemand::parser parser;
  size_t evaluations = 0, frames = 0;
  for (auto _ : state) {
    for (const auto& frame : w.frames) {
      Event e;
      if (!decode(parser, frame, e)) continue;
      auto it = k.index.find(std::string_view(e.s));
      if (it == k.index.end()) continue;
      Kernel::Sym& s = k.syms[it->second];
      double bid = 0, ask = 0;
      std::from_chars(e.b.data(), e.b.data() + e.b.size(), bid);
      std::from_chars(e.a.data(), e.a.data() + e.a.size(), ask);
      if (bid == s.bid && ask == s.ask) continue;
      s.bid = bid;
      s.ask = ask;
      for (int t : s.triangles) benchmark::DoNotOptimize(k.price(t));
      evaluations += s.triangles.size();
    }
    frames += w.frames.size();
  }
  state.counters["events/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  state.counters["ns/eval"] =
      benchmark::Counter(double(evaluations), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A triangle through BTCUSDC evaluated through the gating entry point.
std::shared_ptr<Triangle> btcTriangle(World& w) {
  for (const auto& t : w.triangles)
    if (t->PathA->key == "BTCUSDC") return t;
  return w.triangles.front();
}

void BM_EvaluateHit(benchmark::State& state) {
  World& w = world();
  auto t = btcTriangle(w);
  t->updateTriangle(*w.engine);  // now cached
  for (auto _ : state) benchmark::DoNotOptimize(t->updateTriangle(*w.engine));
}

void BM_EvaluateMiss(benchmark::State& state) {
  World& w = world();
  auto t = btcTriangle(w);
  Orderbook& ob = *w.market.ob;
  auto sym = ob.Find("BTCUSDC");
  auto base = sym->Ticker();
  // Distinct ask texts, each a new key; eviction of half the cache every 500 is included.
  std::vector<std::shared_ptr<const BookTicker>> tickers;
  for (int i = 0; i < 200000; ++i) {
    auto tk = std::make_shared<BookTicker>(*base);
    tk->AskPrice = "6" + std::to_string(1000000 + i).substr(1) + ".01000000";
    tickers.push_back(std::move(tk));
  }
  size_t i = 0;
  // The ticker store (one atomic pointer swap) is timed with the evaluation: pausing
  // the timer per iteration costs more than the evaluation itself.
  for (auto _ : state) {
    sym->StoreTicker(tickers[i++ % tickers.size()]);
    benchmark::DoNotOptimize(t->updateTriangle(*w.engine));
  }
  sym->StoreTicker(base);
}

long vmHWMkB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Fills every triangle's cache to capacity with keys shaped like its real price texts.
void BM_AllCachesFull(benchmark::State& state) {
  World& w = world();
  Orderbook& ob = *w.market.ob;
  for (auto _ : state) {
    for (const auto& t : w.triangles) {
      std::string texts[6];
      const Path* paths[3] = {t->PathA.get(), t->PathB.get(), t->PathC.get()};
      for (int l = 0; l < 3; ++l) {
        auto tk = ob.Find(paths[l]->key)->Ticker();
        texts[2 * l] = tk ? tk->AskPrice : "0.00000000";
        texts[2 * l + 1] = tk ? tk->BidPrice : "0.00000000";
      }
      for (int i = 0; t->priceCache->Size() < PriceCache::kCapacity; ++i) {
        std::string ask = std::to_string(i) + texts[0].substr(std::min<size_t>(texts[0].size(), 3));
        t->priceCache->Set(TriangleCacheView(ask, texts[1], texts[2], texts[3], texts[4], texts[5]),
                           ArbitrageResult{false, -1.5, utils::Error()});
      }
    }
  }
  size_t entries = 0;
  for (const auto& t : w.triangles) entries += t->priceCache->Size();
  state.counters["triangles"] = double(w.triangles.size());
  state.counters["entries"] = double(entries);
  state.counters["VmHWM_MB"] = double(vmHWMkB()) / 1024.0;
}

}  // namespace

BENCHMARK(BM_Replay)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_LimitKernel)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_EvaluateHit);
BENCHMARK(BM_EvaluateMiss);
BENCHMARK(BM_AllCachesFull)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
