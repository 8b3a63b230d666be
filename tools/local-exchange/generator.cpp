/*
 * Builds a seeded random walk of asset values from the exchange's usable quotes and turns each
 * move into requoted symbols. Create keeps the symbols whose two assets share a valuation unit,
 * along with their starting half spread and sizes. The constructor then lists the assets and the
 * crosses that close a USDC triangle. Step moves one asset, requotes that asset's symbols, and
 * sometimes adds one overpriced cross.
 */
#include "generator.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "pricing.h"

namespace localx {
namespace {

// Rounds a price to the symbol's tick: down for bids, up for asks.
Amount ToTick(double price, Amount tick, bool up) {
  // In raw Amount units with a tick of 100, 12345 leaves a remainder of 45: a bid becomes 12300
  // and an ask becomes 12400.
  Amount a = FromDouble(price);
  if (tick <= 0) return a;
  Amount r = a % tick;
  if (r == 0) return a;
  return up ? a - r + tick : a - r;
}

}  // namespace

std::optional<PriceWalk> PriceWalk::Create(const Exchange& ex, const GeneratorOptions& o, std::string* error) {
  std::map<std::string, SymbolRules> rules;
  std::map<std::string, Quote> quotes;
  for (SymbolRules& r : ex.Rules()) {
    auto q = ex.GetQuote(r.symbol);
    if (!q || !Usable(*q)) continue;
    quotes[r.symbol] = *q;
    rules[r.symbol] = std::move(r);
  }
  Valuation v = ValueAssets(rules, quotes);
  std::vector<Sym> syms;
  for (const auto& [name, r] : rules) {
    // Assets valued in different units have no consistent ratio, so symbols pairing them are never
    // quoted.
    if (v.unit.at(r.base) != v.unit.at(r.quote)) continue;
    const Quote& q = quotes.at(name);
    double b = ToDouble(q.bid), a = ToDouble(q.ask);
    // A bid of 99 and an ask of 101 give 1 / 100 = 0.01. A NaN from zero prices fails hs > 0 and,
    // like anything above 5%, becomes 0.0005.
    double hs = (a - b) / 2 / ((a + b) / 2);
    if (!(hs > 0) || hs > 0.05) hs = 0.0005;
    syms.push_back(Sym{r, hs, q.bid_qty > 0 ? q.bid_qty : kUnit, q.ask_qty > 0 ? q.ask_qty : kUnit});
  }
  if (syms.empty()) {
    *error = "no symbol with prices to generate";
    return std::nullopt;
  }
  return PriceWalk(o, std::move(syms), std::move(v.value), std::move(v.unit));
}

PriceWalk::PriceWalk(const GeneratorOptions& o, std::vector<Sym> syms, std::map<std::string, double> value,
                     std::map<std::string, std::string> unit)
    : options_(o),
      syms_(std::move(syms)),
      value_(std::move(value)),
      unit_(std::move(unit)),
      rng_(o.seed),
      walk_(0.0, o.step) {
  for (const auto& [asset, v] : value_) assets_.push_back(asset);
  crosses_ = Crosses();
}

std::vector<size_t> PriceWalk::Crosses() const {
  std::set<std::string> usdc_linked;
  for (const Sym& s : syms_) {
    if (s.rules.quote == "USDC") usdc_linked.insert(s.rules.base);
    if (s.rules.base == "USDC") usdc_linked.insert(s.rules.quote);
  }
  std::vector<size_t> out;
  for (size_t i = 0; i < syms_.size(); ++i) {
    const SymbolRules& r = syms_[i].rules;
    if (r.base != "USDC" && r.quote != "USDC" && usdc_linked.count(r.base) && usdc_linked.count(r.quote))
      out.push_back(i);
  }
  return out;
}

Quote PriceWalk::QuoteOf(const Sym& s, double skew) const {
  double fair = value_.at(s.rules.base) / value_.at(s.rules.quote) * skew;
  Quote q;
  q.symbol = s.rules.symbol;
  q.bid = ToTick(fair * (1 - s.half_spread), s.rules.tick, false);
  q.ask = ToTick(fair * (1 + s.half_spread), s.rules.tick, true);
  // Rounding a narrow spread can make the two sides meet; the ask is then pushed one tick above
  // the bid, or one raw unit when there is no tick.
  if (q.ask <= q.bid) q.ask = q.bid + (s.rules.tick > 0 ? s.rules.tick : 1);
  q.bid_qty = s.bid_qty;
  q.ask_qty = s.ask_qty;
  return q;
}

std::vector<Quote> PriceWalk::Step() {
  const std::string& asset = assets_[rng_() % assets_.size()];
  // A unit asset is its own unit and never moves, which anchors the prices. Every other asset is
  // scaled by exp of a normal draw, which keeps its value positive.
  if (unit_.at(asset) != asset) value_[asset] *= std::exp(walk_(rng_));
  std::vector<Quote> quotes;
  for (const Sym& s : syms_) {
    if (s.rules.base != asset && s.rules.quote != asset) continue;
    Quote q = QuoteOf(s, 1.0);
    if (q.bid > 0) quotes.push_back(std::move(q));
  }
  // This is a chance per step, so injections average inject_rate_hz per second: 0.5 Hz at 10 steps
  // a second gives 0.05.
  double chance = options_.inject_rate_hz > 0 ? std::min(1.0, options_.inject_rate_hz / options_.rate_hz) : 0.0;
  if (!crosses_.empty() && unit_interval_(rng_) < chance) {
    // A cross priced above its fair value: buying its base with USDC,
    // selling it for the quote and selling that for USDC now gains.
    Quote q = QuoteOf(syms_[crosses_[rng_() % crosses_.size()]], 1.0 + options_.mispricing);
    if (q.bid > 0) quotes.push_back(std::move(q));
  }
  return quotes;
}

}  // namespace localx
