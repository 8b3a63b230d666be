#include "feed.h"

#include "market_data.h"

#include <simdjson.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace localx {
namespace {

struct Frame {
  double at = 0;  // seconds from the first frame
  Quote quote;
};

bool DecodeFrame(simdjson::dom::parser& parser, const std::string& text, Quote* q) {
  simdjson::dom::element doc;
  if (parser.parse(text).get(doc)) return false;
  simdjson::dom::element data;
  if (doc["data"].get(data)) data = doc;
  std::string_view s, b, bq, a, aq;
  if (data["s"].get_string().get(s) || data["b"].get_string().get(b) || data["B"].get_string().get(bq) ||
      data["a"].get_string().get(a) || data["A"].get_string().get(aq))
    return false;
  q->symbol = std::string(s);
  return ParseAmount(b, &q->bid) == ParseStatus::kOk && ParseAmount(bq, &q->bid_qty) == ParseStatus::kOk &&
         ParseAmount(a, &q->ask) == ParseStatus::kOk && ParseAmount(aq, &q->ask_qty) == ParseStatus::kOk;
}

// Rounds a price to the symbol's tick: down for bids, up for asks.
Amount ToTick(double price, Amount tick, bool up) {
  Amount a = FromDouble(price);
  if (tick <= 0) return a;
  Amount r = a % tick;
  if (r == 0) return a;
  return up ? a - r + tick : a - r;
}

}  // namespace

bool Feed::WaitFor(double seconds) {
  std::unique_lock lock(mu_);
  return !cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stop_; });
}

void Feed::Stop() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::string Feed::StartReplay(const std::string& path, double speed, bool rename) {
  if (thread_.joinable()) return "a feed is already running";
  std::ifstream in(path);
  if (!in) return "cannot read " + path;
  if (!(speed > 0)) return "replay speed must be positive";
  bool tsv = path.size() >= 4 && path.compare(path.size() - 4, 4, ".tsv") == 0;
  std::vector<Frame> frames;
  simdjson::dom::parser parser;
  std::string line;
  double first = -1;
  size_t n = 0;
  while (std::getline(in, line)) {
    Frame f;
    std::string text = line;
    if (tsv) {
      size_t tab = line.find('\t');
      if (tab == std::string::npos) continue;
      char* end = nullptr;
      double t = std::strtod(line.c_str(), &end);
      if (end != line.c_str() + tab) continue;  // header line
      if (first < 0) first = t;
      f.at = t - first;
      text = line.substr(tab + 1);
    } else {
      f.at = 0.01 * static_cast<double>(n);
    }
    if (!DecodeFrame(parser, text, &f.quote)) continue;
    if (rename && !RenameBareSymbol(f.quote.symbol, &f.quote.symbol)) continue;
    ++n;
    frames.push_back(std::move(f));
  }
  if (frames.empty()) return "no frames in " + path;
  thread_ = std::thread([this, frames = std::move(frames), speed] {
    auto start = std::chrono::steady_clock::now();
    for (const Frame& f : frames) {
      double due = f.at / speed;
      double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (due > now && !WaitFor(due - now)) return;
      {
        std::lock_guard lock(mu_);
        if (stop_) return;
      }
      exchange_.SetQuotes({f.quote});
    }
  });
  return {};
}

std::string Feed::StartGenerator(const GeneratorOptions& o) {
  if (thread_.joinable()) return "a feed is already running";
  if (!(o.rate_hz > 0)) return "generator rate must be positive";
  struct Sym {
    SymbolRules rules;
    double half_spread;
    Amount bid_qty, ask_qty;
  };
  // Every symbol with usable prices in the snapshot, and each asset's value in
  // USDC found by walking outwards from USDC over those symbols.
  std::vector<Sym> syms;
  std::map<std::string, double> value{{"USDC", 1.0}};
  std::map<std::string, double> mid;
  for (const SymbolRules& r : exchange_.Rules()) {
    if (r.status != "TRADING") continue;
    auto q = exchange_.GetQuote(r.symbol);
    if (!q || q->bid <= 0 || q->ask <= 0 || q->ask < q->bid) continue;
    double b = ToDouble(q->bid), a = ToDouble(q->ask);
    double m = (a + b) / 2;
    double hs = (a - b) / 2 / m;
    if (!(hs > 0) || hs > 0.05) hs = 0.0005;
    mid[r.symbol] = m;
    syms.push_back(Sym{r, hs, q->bid_qty > 0 ? q->bid_qty : kUnit, q->ask_qty > 0 ? q->ask_qty : kUnit});
  }
  for (bool grew = true; grew;) {
    grew = false;
    for (const Sym& s : syms) {
      const std::string &b = s.rules.base, &qt = s.rules.quote;
      double m = mid[s.rules.symbol];
      if (value.count(qt) && !value.count(b)) value[b] = value[qt] * m, grew = true;
      else if (value.count(b) && !value.count(qt)) value[qt] = value[b] / m, grew = true;
    }
  }
  std::erase_if(syms, [&](const Sym& s) { return !value.count(s.rules.base) || !value.count(s.rules.quote); });
  if (syms.empty()) return "no symbol with prices to generate";
  std::vector<std::string> assets;
  for (auto& [a, v] : value) assets.push_back(a);
  // Crosses whose both assets have a USDC symbol: where a mispricing opens a triangle.
  std::set<std::string> usdc_linked;
  for (const Sym& s : syms) {
    if (s.rules.quote == "USDC") usdc_linked.insert(s.rules.base);
    if (s.rules.base == "USDC") usdc_linked.insert(s.rules.quote);
  }
  std::vector<size_t> crosses;
  for (size_t i = 0; i < syms.size(); ++i)
    if (syms[i].rules.base != "USDC" && syms[i].rules.quote != "USDC" && usdc_linked.count(syms[i].rules.base) &&
        usdc_linked.count(syms[i].rules.quote))
      crosses.push_back(i);

  thread_ = std::thread([this, o, syms = std::move(syms), value = std::move(value), assets = std::move(assets),
                         crosses = std::move(crosses)]() mutable {
    std::mt19937_64 rng(o.seed);
    std::normal_distribution<double> walk(0.0, o.step);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto quote_of = [&](const Sym& s, double skew) {
      double fair = value[s.rules.base] / value[s.rules.quote] * skew;
      Quote q;
      q.symbol = s.rules.symbol;
      q.bid = ToTick(fair * (1 - s.half_spread), s.rules.tick, false);
      q.ask = ToTick(fair * (1 + s.half_spread), s.rules.tick, true);
      if (q.ask <= q.bid) q.ask = q.bid + (s.rules.tick > 0 ? s.rules.tick : 1);
      q.bid_qty = s.bid_qty;
      q.ask_qty = s.ask_qty;
      return q;
    };
    double period = 1.0 / o.rate_hz;
    double inject_chance = o.inject_rate_hz > 0 ? std::min(1.0, o.inject_rate_hz / o.rate_hz) : 0.0;
    while (WaitFor(period)) {
      // Move one asset's value (USDC stays the unit) and requote its symbols.
      std::string asset = assets[rng() % assets.size()];
      if (asset != "USDC") value[asset] *= std::exp(walk(rng));
      std::vector<Quote> quotes;
      for (const Sym& s : syms) {
        if (s.rules.base != asset && s.rules.quote != asset) continue;
        Quote q = quote_of(s, 1.0);
        if (q.bid > 0) quotes.push_back(std::move(q));
      }
      if (!crosses.empty() && unit(rng) < inject_chance) {
        // Price a cross above its fair value: buying the base with USDC,
        // selling it for the quote and selling that for USDC now gains.
        const Sym& s = syms[crosses[rng() % crosses.size()]];
        Quote q = quote_of(s, 1.0 + o.mispricing);
        if (q.bid > 0) quotes.push_back(std::move(q));
      }
      if (!quotes.empty()) exchange_.SetQuotes(quotes);
    }
  });
  return {};
}

}  // namespace localx
