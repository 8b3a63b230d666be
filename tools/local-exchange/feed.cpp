#include "feed.h"

#include "market_data.h"

#include <simdjson.h>

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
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

namespace {

// The frames files of a recording directory in order, or the one file given.
std::vector<std::string> FramesFiles(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return {path};
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(path, ec)) {
    std::string name = e.path().filename().string();
    bool jsonl = name.size() > 11 && name.rfind("frames-", 0) == 0 &&
                 (name.ends_with(".jsonl") || name.ends_with(".jsonl.gz"));
    if (jsonl) files.push_back(e.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Reads lines of a plain or gzip file (zlib reads both).
class LineReader {
 public:
  explicit LineReader(const std::string& path) : f_(gzopen(path.c_str(), "rb")) {}
  ~LineReader() {
    if (f_) gzclose(f_);
  }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  bool ok() const { return f_ != nullptr; }
  bool Next(std::string* line) {
    line->clear();
    char buf[65536];
    while (gzgets(f_, buf, sizeof buf)) {
      size_t n = std::strlen(buf);
      line->append(buf, n);
      if (n > 0 && buf[n - 1] == '\n') {
        line->pop_back();
        return true;
      }
    }
    return !line->empty();
  }

 private:
  gzFile f_;
};

struct Loaded {
  std::vector<Frame> bare;  // sent through SetQuotes
  std::vector<Exchange::RawFrame> raw;
  std::vector<int64_t> raw_ns;
};

// One recording line: {"recv_ns":N,"frame":"..."}. false when the line is not one.
bool DecodeRecorded(simdjson::dom::parser& parser, const std::string& line, int64_t* ns, std::string* frame) {
  simdjson::dom::element doc;
  if (parser.parse(line).get(doc)) return false;
  std::string_view f;
  if (doc["recv_ns"].get_int64().get(*ns) || doc["frame"].get_string().get(f)) return false;
  *frame = std::string(f);
  return true;
}

bool ToRawFrame(simdjson::dom::parser& parser, std::string frame, Exchange::RawFrame* out) {
  simdjson::dom::element doc;
  if (parser.parse(frame).get(doc)) return false;
  std::string_view stream;
  simdjson::dom::element data;
  if (doc["stream"].get_string().get(stream) || doc["data"].get(data)) return false;
  if (!DecodeFrame(parser, frame, &out->quote)) return false;
  out->stream = std::string(stream);
  out->data = std::make_shared<const std::string>(simdjson::minify(data));
  out->combined = std::make_shared<const std::string>(std::move(frame));
  return true;
}

std::string Load(const std::string& path, bool rename, Loaded* out) {
  std::vector<std::string> files = FramesFiles(path);
  if (files.empty()) return "no frames files in " + path;
  simdjson::dom::parser parser, frame_parser;
  std::string line, frame;
  for (const std::string& file : files) {
    LineReader in(file);
    if (!in.ok()) return "cannot read " + file;
    const bool tsv = file.ends_with(".tsv");
    double first = -1;
    while (in.Next(&line)) {
      if (line.empty()) continue;
      int64_t ns = 0;
      if (!tsv && DecodeRecorded(parser, line, &ns, &frame)) {
        Exchange::RawFrame r;
        if (!ToRawFrame(frame_parser, std::move(frame), &r)) continue;
        out->raw.push_back(std::move(r));
        out->raw_ns.push_back(ns);
        continue;
      }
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
        f.at = 0.01 * static_cast<double>(out->bare.size());
      }
      if (!DecodeFrame(frame_parser, text, &f.quote)) continue;
      if (rename && !RenameBareSymbol(f.quote.symbol, &f.quote.symbol)) continue;
      out->bare.push_back(std::move(f));
    }
  }
  if (out->bare.empty() && out->raw.empty()) return "no frames in " + path;
  if (!out->bare.empty() && !out->raw.empty()) return "recorded and bare frames mixed in " + path;
  return {};
}

}  // namespace

std::string Feed::StartReplay(const ReplayOptions& o) {
  if (thread_.joinable()) return "a feed is already running";
  if (!(o.speed >= 0)) return "replay speed must not be negative";
  auto loaded = std::make_shared<Loaded>();
  if (std::string err = Load(o.path, o.rename_usdt_to_usdc, loaded.get()); !err.empty()) return err;
  thread_ = std::thread([this, o, loaded] {
    auto tell = [&](const std::string& what) {
      if (o.report) o.report(what);
    };
    while (exchange_.StreamCount() < o.after_streams)
      if (!WaitFor(0.01)) return;
    if (o.delay_ms > 0 && !WaitFor(double(o.delay_ms) / 1000.0)) return;
    tell("replay started");
    const auto start = std::chrono::steady_clock::now();
    // Waits until `at` seconds after the start; false when asked to stop.
    auto due = [&](double at) {
      if (o.speed == 0) return true;
      double wait = at / o.speed - std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      return wait <= 0 || WaitFor(wait);
    };
    auto stopping = [&] {
      std::lock_guard lock(mu_);
      return stop_;
    };
    size_t sent = 0;
    if (!loaded->raw.empty()) {
      const auto& raw = loaded->raw;
      const int64_t first_ns = loaded->raw_ns.front();
      // At full speed frames go out in small batches, one exchange lock each.
      const size_t batch = o.speed == 0 ? 64 : 1;
      for (size_t i = 0; i < raw.size(); i += batch) {
        if (!due(double(loaded->raw_ns[i] - first_ns) / 1e9) || stopping()) return;
        size_t n = std::min(batch, raw.size() - i);
        exchange_.PublishFrames(&raw[i], n);
        sent += n;
      }
    } else {
      for (const Frame& f : loaded->bare) {
        if (!due(f.at) || stopping()) return;
        exchange_.SetQuotes({f.quote});
        ++sent;
      }
    }
    tell("replay finished: " + std::to_string(sent) + " frames");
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
