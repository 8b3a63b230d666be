#pragma once
// The full-size triangle-mode workload, generated at run time from a seed (nothing of
// it is committed): the shipped exchange information with USDT renamed to USDC, a first
// price snapshot and a stream of combined book-ticker frames over the symbols the bot
// streams.
//
// Every asset has a value in USDC; a symbol is quoted around the ratio of its two
// assets' values, on its tick grid, with a narrow spread, so cross rates stay
// consistent and every triangle sits just under the fee threshold. Values move in
// small discrete steps that pull back towards the start, so quotes keep returning to
// earlier texts, as real quotes do. A few frames misprice a cross on purpose. About a
// fifth of the frames are on the hub symbols (BTCUSDC, ETHUSDC, BNBUSDC), most of the
// rest on symbols that are legs of triangles, and some change quantities only.
//
// Generate() is deterministic for a seed. Shape() measures what the stream asks of a
// bot: triangle evaluations per event and the hit rate a 1,000-entry result cache per
// triangle would have (least recently used half dropped when full).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "amount.h"
#include "market_data.h"

namespace workload {

using localx::Amount;

struct Options {
  uint64_t seed = 1;
  size_t frames = 300000;
  double hubShare = 0.2;          // frames on BTCUSDC, ETHUSDC, BNBUSDC
  double triangleShare = 0.9;     // of the other frames: on a symbol that is a leg of a triangle
  double quantityOnly = 0.05;     // frames that repeat the prices with new quantities
  double valueStep = 0.0001;      // relative size of one value step
  int valueRange = 4;             // steps either side of the start value
  int widen = 2;                  // each side of a quote stands up to this many ticks further out
  double halfSpread = 0.00015;    // relative, at least one tick
  double mispricing = 0.008;      // relative skew of an injected mispricing
  double mispricingShare = 1e-4;  // frames that misprice a cross
};

struct Symbol {
  std::string name, base, quote;
  Amount tick = 0, step = 0;
  std::vector<int> triangles;  // indexes into Workload::triangles
  // The rules' texts as the exchange information gives them ("" when absent): the bot and
  // the kernel turn them into numbers the same way.
  std::string minQty, marketMinQty, maxQty, marketMaxQty, minNotional;
};

// One cycle USDC -> X -> Y -> USDC: three symbol indexes and whether each leg buys.
struct Triangle {
  int leg[3];
  bool buy[3];
};

struct Workload {
  std::string exchangeInfoJson;  // the renamed exchange information, served as is
  std::string bookTickerJson;    // the first snapshot
  std::vector<Symbol> symbols;   // the symbols the bot streams
  std::vector<Triangle> triangles;
  std::vector<std::string> frames;  // combined-stream frames, in order
};

// The quote currencies the bot reads pair lists for.
inline const std::vector<std::string>& QuoteAssets() {
  static const std::vector<std::string> q = {"USDC", "BTC", "ETH", "BNB", "DOGE", "TRX", "XRP"};
  return q;
}

namespace detail {

inline bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Every cycle USDC -> X -> Y -> USDC, found the way the bot finds them (both
// orientations of a cycle through two USDC symbols).
inline std::vector<Triangle> findTriangles(const std::vector<Symbol>& syms) {
  std::vector<Triangle> out;
  std::map<std::string, std::vector<int>> byAsset;
  for (int i = 0; i < int(syms.size()); ++i) {
    byAsset[syms[i].base].push_back(i);
    byAsset[syms[i].quote].push_back(i);
  }
  for (int a = 0; a < int(syms.size()); ++a) {
    const Symbol& sa = syms[a];
    if (sa.base != "USDC" && sa.quote != "USDC") continue;
    const bool buyA = sa.quote == "USDC";
    const std::string& first = buyA ? sa.base : sa.quote;
    for (int b : byAsset[first]) {
      if (b == a) continue;
      const Symbol& sb = syms[b];
      const bool buyB = sb.quote == first;
      const std::string& middle = buyB ? sb.base : sb.quote;
      for (int c : byAsset[middle]) {
        if (c == a || c == b) continue;
        const Symbol& sc = syms[c];
        bool buyC;
        if (sc.base == middle && sc.quote == "USDC")
          buyC = false;
        else if (sc.quote == middle && sc.base == "USDC")
          buyC = true;
        else
          continue;
        out.push_back(Triangle{{a, b, c}, {buyA, buyB, buyC}});
      }
    }
  }
  return out;
}

// The price on the tick grid at or below (bid) or at or above (ask) the given one.
inline Amount toTick(double price, Amount tick, bool up) {
  const double ticks = price * 1e8 / double(tick);
  if (!(ticks < 9e15)) return 0;
  return Amount(up ? std::ceil(ticks) : std::floor(ticks)) * tick;
}

inline std::string jsonEscape(const std::string& s) {
  std::string out;
  out.reserve(s.size() + 16);
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

inline std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace detail

// dataDir holds the shipped exchangeinfo.json and bookticker.json. Empty error text on success.
inline std::string Generate(const std::string& dataDir, const Options& o, Workload& w) {
  localx::LoadResult loaded =
      localx::LoadMarket(dataDir + "/exchangeinfo.json", dataDir + "/bookticker.json", /*rename_usdt_to_usdc=*/true);
  if (!loaded.error.empty()) return loaded.error;
  w.exchangeInfoJson = std::move(loaded.market.exchange_info_json);

  // The symbols the bot streams: trading, listed in a pair list (the name ends in one of
  // the quote assets the bot reads), PAXG left out as the populator does.
  for (const auto& [name, r] : loaded.market.symbols) {
    if (r.status != "TRADING" || name.find("PAXG") != std::string::npos) continue;
    bool listed = false;
    for (const auto& q : QuoteAssets())
      if (detail::endsWith(name, q) && r.quote == q && r.base + r.quote == name) listed = true;
    if (!listed) continue;
    auto text = [](bool has, Amount a) { return has ? localx::FormatAmount(a) : std::string(); };
    w.symbols.push_back(Symbol{name, r.base, r.quote, r.tick, r.has_lot ? r.lot_step : 0, {},
                               text(r.has_lot, r.lot_min), text(r.has_market_lot, r.mlot_min),
                               text(r.has_lot, r.lot_max), text(r.has_market_lot, r.mlot_max),
                               r.has_notional ? localx::FormatAmount(r.notional_min)
                                              : text(r.has_min_notional, r.min_notional)});
  }
  w.triangles = detail::findTriangles(w.symbols);
  for (int t = 0; t < int(w.triangles.size()); ++t)
    for (int l = 0; l < 3; ++l) {
      auto& list = w.symbols[w.triangles[t].leg[l]].triangles;
      if (list.empty() || list.back() != t) list.push_back(t);
    }

  std::mt19937_64 rng(o.seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);

  // Each asset's value in USDC: from the snapshot's prices where a priced route to USDC
  // exists, otherwise a seeded guess (cross rates stay consistent either way).
  std::map<std::string, double> mid;
  for (const auto& q : loaded.market.quotes)
    if (q.bid > 0 && q.ask >= q.bid) mid[q.symbol] = (localx::ToDouble(q.bid) + localx::ToDouble(q.ask)) / 2;
  std::map<std::string, double> value{{"USDC", 1.0}};
  for (bool grew = true; grew;) {
    grew = false;
    for (const Symbol& s : w.symbols) {
      auto m = mid.find(s.name);
      if (m == mid.end()) continue;
      if (value.count(s.quote) && !value.count(s.base)) value[s.base] = value[s.quote] * m->second, grew = true;
      else if (value.count(s.base) && !value.count(s.quote)) value[s.quote] = value[s.base] / m->second, grew = true;
    }
  }
  for (const Symbol& s : w.symbols)
    for (const std::string* a : {&s.base, &s.quote})
      if (!value.count(*a)) value[*a] = std::exp(unit(rng) * std::log(100.0));

  std::vector<std::string> assets;
  std::map<std::string, int> assetIndex;
  for (const auto& [a, v] : value) {
    assetIndex[a] = int(assets.size());
    assets.push_back(a);
  }
  std::vector<double> start(assets.size());
  std::vector<int> offset(assets.size(), 0);  // value = start * exp(valueStep * offset)
  for (size_t i = 0; i < assets.size(); ++i) start[i] = value[assets[i]];
  const int usdc = assetIndex["USDC"];

  struct Quoted {
    int base, quote;
    Amount bid = 0, ask = 0;
    std::string bidText, askText;
    uint64_t u = 1;
  };
  std::vector<Quoted> q(w.symbols.size());
  for (size_t i = 0; i < w.symbols.size(); ++i) {
    q[i].base = assetIndex[w.symbols[i].base];
    q[i].quote = assetIndex[w.symbols[i].quote];
  }
  auto valueOf = [&](int a) { return start[a] * std::exp(o.valueStep * offset[a]); };
  auto requote = [&](size_t i, double skew) {
    const Symbol& s = w.symbols[i];
    double fair = valueOf(q[i].base) / valueOf(q[i].quote) * skew;
    Amount tick = s.tick > 0 ? s.tick : 1;
    Amount bid = detail::toTick(fair * (1 - o.halfSpread), tick, false);
    Amount ask = detail::toTick(fair * (1 + o.halfSpread), tick, true);
    bid -= tick * Amount(rng() % (o.widen + 1));
    ask += tick * Amount(rng() % (o.widen + 1));
    if (bid <= 0) bid = tick;
    if (ask <= bid) ask = bid + tick;
    q[i].bid = bid;
    q[i].ask = ask;
    q[i].bidText = localx::FormatAmount(bid);
    q[i].askText = localx::FormatAmount(ask);
  };
  auto quantity = [&](size_t i) {
    Amount step = w.symbols[i].step > 0 ? w.symbols[i].step : 1;
    return localx::FormatAmount(step * Amount(1 + rng() % 50000));
  };

  // The first snapshot, in the shape of GET /api/v3/ticker/bookTicker.
  for (size_t i = 0; i < w.symbols.size(); ++i) requote(i, 1.0);
  {
    std::string& out = w.bookTickerJson;
    out = "[";
    for (size_t i = 0; i < w.symbols.size(); ++i) {
      if (i) out += ',';
      out += "{\"symbol\":\"" + w.symbols[i].name + "\",\"bidPrice\":\"" + q[i].bidText + "\",\"bidQty\":\"" +
             quantity(i) + "\",\"askPrice\":\"" + q[i].askText + "\",\"askQty\":\"" + quantity(i) + "\"}";
    }
    out += "]";
  }

  // Where frames go.
  std::vector<int> hubs, inTriangles, all, crosses;
  std::set<int> usdcLinked;
  for (int i = 0; i < int(w.symbols.size()); ++i) {
    const Symbol& s = w.symbols[i];
    all.push_back(i);
    if (s.name == "BTCUSDC" || s.name == "ETHUSDC" || s.name == "BNBUSDC") hubs.push_back(i);
    if (!s.triangles.empty()) inTriangles.push_back(i);
    if (s.quote == "USDC") usdcLinked.insert(q[i].base);
    if (s.base == "USDC") usdcLinked.insert(q[i].quote);
  }
  for (int i : inTriangles)
    if (q[i].base != usdc && q[i].quote != usdc && usdcLinked.count(q[i].base) && usdcLinked.count(q[i].quote))
      crosses.push_back(i);
  if (hubs.empty() || inTriangles.empty()) return "the market has no triangles";

  // One value step of an asset, drawn back towards its start.
  auto stepValue = [&](int a) {
    if (a == usdc) return;
    double pullDown = 0.5 + 0.5 * double(offset[a]) / double(o.valueRange + 1);
    offset[a] += unit(rng) < pullDown ? -1 : 1;
  };

  w.frames.reserve(o.frames);
  uint64_t updateId = 1000;
  for (size_t n = 0; n < o.frames; ++n) {
    double r = unit(rng);
    int i;
    if (r < o.hubShare)
      i = hubs[rng() % hubs.size()];
    else if (unit(rng) < o.triangleShare)
      i = inTriangles[rng() % inTriangles.size()];
    else
      i = all[rng() % all.size()];
    if (unit(rng) < o.mispricingShare && !crosses.empty()) {
      i = crosses[rng() % crosses.size()];
      requote(i, 1.0 + o.mispricing);
    } else if (unit(rng) >= o.quantityOnly) {
      stepValue(unit(rng) < 0.5 ? q[i].base : q[i].quote);
      requote(i, 1.0);
    }
    const Symbol& s = w.symbols[i];
    std::string frame;
    frame.reserve(200);
    frame += "{\"stream\":\"";
    frame += detail::lower(s.name);
    frame += "@bookTicker\",\"data\":{\"u\":";
    frame += std::to_string(updateId++);
    frame += ",\"s\":\"" + s.name + "\",\"b\":\"" + q[i].bidText + "\",\"B\":\"" + quantity(i) + "\",\"a\":\"" +
             q[i].askText + "\",\"A\":\"" + quantity(i) + "\"}}";
    w.frames.push_back(std::move(frame));
  }
  return {};
}

// Writes the recording directory: frames-000001.jsonl (receive times 20 µs apart from a
// fixed start), exchangeinfo.json, bookticker.json and recording.json.
inline std::string WriteRecording(const Workload& w, const std::string& dir) {
  std::filesystem::create_directories(dir);
  const int64_t startNs = 1700000000000000000LL;
  {
    std::ofstream out(dir + "/frames-000001.jsonl", std::ios::binary | std::ios::trunc);
    for (size_t i = 0; i < w.frames.size(); ++i)
      out << "{\"recv_ns\":" << startNs + int64_t(i) * 20000 << ",\"frame\":\"" << detail::jsonEscape(w.frames[i])
          << "\"}\n";
    if (!out) return "cannot write " + dir + "/frames-000001.jsonl";
  }
  std::ofstream(dir + "/exchangeinfo.json", std::ios::binary | std::ios::trunc) << w.exchangeInfoJson;
  std::ofstream(dir + "/bookticker.json", std::ios::binary | std::ios::trunc) << w.bookTickerJson;
  std::ofstream(dir + "/recording.json", std::ios::binary | std::ios::trunc)
      << "{\"start_ns\":" << startNs << ",\"stream_url\":\"generated\",\"symbols\":" << w.symbols.size() << "}\n";
  return {};
}

struct ShapeFigures {
  size_t symbols = 0, triangles = 0, frames = 0;
  size_t priceChanges = 0;  // frames whose ask or bid text differs from the symbol's last
  size_t evaluations = 0;   // triangle evaluations those frames cause
  size_t cacheHits = 0;     // of evaluations, answered by a 1,000-entry cache per triangle
  size_t maxTrianglesPerSymbol = 0;
};

// Replays the frames' prices (texts only) and counts what a bot would do with them.
inline ShapeFigures Shape(const Workload& w) {
  ShapeFigures f;
  f.symbols = w.symbols.size();
  f.triangles = w.triangles.size();
  f.frames = w.frames.size();
  for (const Symbol& s : w.symbols) f.maxTrianglesPerSymbol = std::max(f.maxTrianglesPerSymbol, s.triangles.size());
  std::unordered_map<std::string, int> index;
  for (int i = 0; i < int(w.symbols.size()); ++i) index[w.symbols[i].name] = i;

  // Per symbol: an id per distinct (ask, bid) text pair, and the current one.
  std::vector<std::unordered_map<std::string, uint32_t>> ids(w.symbols.size());
  std::vector<uint32_t> current(w.symbols.size(), 0);
  std::vector<std::string> lastKey(w.symbols.size());
  auto idOf = [&](int i, const std::string& key) {
    auto [it, inserted] = ids[i].try_emplace(key, uint32_t(ids[i].size() + 1));
    return it->second;
  };
  // The first snapshot is every symbol's first price.
  {
    auto field = [](const std::string& s, size_t from, const char* name) {
      std::string k = std::string("\"") + name + "\":\"";
      size_t a = s.find(k, from) + k.size();
      return s.substr(a, s.find('"', a) - a);
    };
    for (size_t at = w.bookTickerJson.find("{\"symbol\""); at != std::string::npos;
         at = w.bookTickerJson.find("{\"symbol\"", at + 1)) {
      int i = index[field(w.bookTickerJson, at, "symbol")];
      lastKey[i] = field(w.bookTickerJson, at, "askPrice") + "/" + field(w.bookTickerJson, at, "bidPrice");
      current[i] = idOf(i, lastKey[i]);
    }
  }
  struct Cache {
    std::unordered_map<uint64_t, uint64_t> stamps;
    uint64_t clock = 0;
  };
  std::vector<Cache> caches(w.triangles.size());
  auto between = [](const std::string& s, const std::string& open, size_t from = 0) {
    size_t a = s.find(open, from) + open.size();
    return s.substr(a, s.find('"', a) - a);
  };
  for (const std::string& frame : w.frames) {
    int i = index[between(frame, "\"s\":\"")];
    std::string key = between(frame, "\"a\":\"") + "/" + between(frame, "\"b\":\"");
    if (key == lastKey[i]) continue;
    lastKey[i] = key;
    current[i] = idOf(i, key);
    ++f.priceChanges;
    for (int t : w.symbols[i].triangles) {
      const Triangle& tr = w.triangles[t];
      const uint64_t k = (uint64_t(current[tr.leg[0]]) << 42) | (uint64_t(current[tr.leg[1]]) << 21) |
                         uint64_t(current[tr.leg[2]]);
      Cache& c = caches[t];
      ++f.evaluations;
      if (auto it = c.stamps.find(k); it != c.stamps.end()) {
        ++f.cacheHits;
        it->second = ++c.clock;
        continue;
      }
      if (c.stamps.size() >= 1000) {
        std::vector<uint64_t> s;
        for (auto& [kk, st] : c.stamps) s.push_back(st);
        std::nth_element(s.begin(), s.begin() + 500, s.end());
        const uint64_t keepFrom = s[500];
        std::erase_if(c.stamps, [&](const auto& e) { return e.second < keepFrom; });
      }
      c.stamps[k] = ++c.clock;
    }
  }
  return f;
}

}  // namespace workload
