#pragma once
// The limit kernel: the least work that makes the bot's decisions on a stream of
// combined book-ticker frames. Decode (simdjson On Demand), one hash look-up of the
// symbol, the same drop of frames whose ask and bid texts are unchanged, both prices and
// the quantities at them parsed once (from_chars), then every triangle of the symbol priced
// from doubles at the order amount as the exchange fills it: each leg's quantity cut to its
// lot step exactly as the bot cuts it, the fee taken from what every leg receives, a leg the
// rules or the best level refuse ending the pricing; and the same test: found (what comes
// back >= what the first leg spent) and profit above the threshold. No cache, no locks, no
// text per leg, no logging.
#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "arbitrage/leg_fill.h"
#include "arbitrage/rounding.h"
#include "workload.h"

namespace kernel {

struct Settings {
  double fee = 0.001;
  double orderAmount = 15;
  double threshold = 0.01;
};

// A rule text as the bot's order book reads it (0: none).
inline double RuleNumber(const std::string& text) {
  double v = 0;
  if (text.empty() || std::from_chars(text.data(), text.data() + text.size(), v).ec != std::errc()) return 0;
  return std::isfinite(v) && v > 0 ? v : 0;
}

// The rules of a workload symbol as numbers, as the bot makes them.
inline arbitrage::LegRules Rules(const workload::Symbol& s) {
  arbitrage::LegRules r;
  r.step = arbitrage::LotStep(s.step > 0 ? localx::FormatAmount(s.step) : "");
  r.minQty = std::max(RuleNumber(s.minQty), RuleNumber(s.marketMinQty));
  const double a = RuleNumber(s.maxQty), b = RuleNumber(s.marketMaxQty);
  r.maxQty = a == 0 ? b : (b == 0 ? a : std::min(a, b));
  r.minNotional = RuleNumber(s.minNotional);
  return r;
}

struct Counts {
  size_t events = 0, priceChanges = 0, evaluations = 0, found = 0, opportunities = 0, skipped = 0;
  double profitSum = 0;  // of every evaluation, so that the compiler keeps the pricing
};

class Kernel {
 public:
  Kernel(const workload::Workload& w, Settings s) : settings_(s) {
    syms_.resize(w.symbols.size());
    for (size_t i = 0; i < w.symbols.size(); ++i) {
      index_.emplace(w.symbols[i].name, int(i));
      syms_[i].rules = Rules(w.symbols[i]);
      syms_[i].stepText = w.symbols[i].step > 0 ? localx::FormatAmount(w.symbols[i].step) : "";
      syms_[i].triangles = w.symbols[i].triangles;
    }
    for (const auto& t : w.triangles) tris_.push_back(t);
    // The first snapshot.
    simdjson::dom::parser p;
    simdjson::dom::array arr;
    if (p.parse(w.bookTickerJson).get_array().get(arr)) return;
    for (simdjson::dom::element e : arr) {
      std::string_view s, b, a, bq, aq;
      if (e["symbol"].get(s) || e["bidPrice"].get(b) || e["askPrice"].get(a) || e["bidQty"].get(bq) ||
          e["askQty"].get(aq))
        continue;
      auto it = index_.find(std::string(s));
      if (it != index_.end()) store(syms_[it->second], a, b, aq, bq);
    }
  }

  // One frame; the frame's buffer must carry simdjson's padding.
  void Event(simdjson::ondemand::parser& parser, const simdjson::padded_string& frame, Counts& c) {
    ++c.events;
    simdjson::ondemand::document doc;
    simdjson::ondemand::object data;
    std::string_view s, b, a;
    if (parser.iterate(frame).get(doc) || doc["data"].get_object().get(data)) return;
    // Fields in the order the exchange writes them.
    int64_t u;
    std::string_view bq, aq;
    if (data["u"].get_int64().get(u) || data["s"].get_string().get(s) || data["b"].get_string().get(b) ||
        data["B"].get_string().get(bq) || data["a"].get_string().get(a) || data["A"].get_string().get(aq))
      return;
    auto it = index_.find(s);
    if (it == index_.end()) return;
    Sym& sym = syms_[it->second];
    if (a == std::string_view(sym.ask, sym.askLen) && b == std::string_view(sym.bid, sym.bidLen)) return;
    store(sym, a, b, aq, bq);
    ++c.priceChanges;
    for (int t : sym.triangles) price(tris_[t], c);
  }

 private:
  struct Sym {
    double askValue = 0, bidValue = 0, askQty = 0, bidQty = 0;
    uint8_t askLen = 0, bidLen = 0;
    char ask[32], bid[32];  // the texts, for the unchanged-price test
    arbitrage::LegRules rules;
    std::string stepText;
    std::vector<int> triangles;
  };

  static double parsed(std::string_view t) {
    double v = 0;
    std::from_chars(t.data(), t.data() + t.size(), v);
    return v;
  }

  static void store(Sym& s, std::string_view a, std::string_view b, std::string_view aq, std::string_view bq) {
    s.askLen = uint8_t(std::min<size_t>(a.size(), 32));
    s.bidLen = uint8_t(std::min<size_t>(b.size(), 32));
    std::memcpy(s.ask, a.data(), s.askLen);
    std::memcpy(s.bid, b.data(), s.bidLen);
    s.askValue = parsed(a);
    s.bidValue = parsed(b);
    s.askQty = parsed(aq);
    s.bidQty = parsed(bq);
  }

  void price(const workload::Triangle& t, Counts& c) {
    ++c.evaluations;
    const double keep = 1 - settings_.fee;
    double amount = settings_.orderAmount, initial = 0;
    for (int l = 0; l < 3; ++l) {
      const Sym& s = syms_[t.leg[l]];
      const bool buy = t.buy[l];
      const double p = buy ? s.askValue : s.bidValue;
      if (!(p > 0)) {  // an empty book side: skipped, not profitable
        ++c.skipped;
        return;
      }
      const double q = buy ? amount / p : amount;
      double executed;
      if (!s.rules.step.Cut(q, executed)) {
        auto [v, err] = arbitrage::StepSizeQuantityFloat(s.stepText, 8, q);
        if (err) return;
        executed = v;
      }
      const arbitrage::LegFill f = arbitrage::SettleLeg(buy, p, executed, buy ? s.askQty : s.bidQty, s.rules, keep);
      if (f.refusal != arbitrage::LegRefusal::kNone) {  // the exchange would not fill it: not executable
        ++c.skipped;
        return;
      }
      if (l == 0) initial = f.spent;
      amount = f.received;
    }
    const double profit = amount - initial;
    c.profitSum += profit;
    if (amount >= initial) {
      ++c.found;
      if (profit > settings_.threshold) ++c.opportunities;
    }
  }

  Settings settings_;
  std::unordered_map<std::string, int, arbitrage::SymbolKeyHash, std::equal_to<>> index_;
  std::vector<Sym> syms_;
  std::vector<workload::Triangle> tris_;
};

}  // namespace kernel
