/*
 * Prices symbols from the market's own structure: symbols with usable quotes become two-way edges
 * between their assets, a breadth-first walk gives every reachable asset a value, and a symbol
 * without a usable quote is priced from the ratio of its two assets' values. ValueAssets builds
 * the valuation that PriceUnpricedSymbols uses; the unit map records each walk's root so that
 * SameGroup can tell whether two values are comparable. Symbols that get no price are removed from
 * the market.
 */
#include "pricing.h"

#include <algorithm>
#include <cmath>
#include <deque>

namespace localx {
namespace {

struct Edge {
  std::string to;
  double rate;  // value(to) = value(from) * rate
  bool trading;
};

using Graph = std::map<std::string, std::vector<Edge>>;

// Each usable quote adds two edges: quote to base at the mid and base to quote at 1/mid. BTCUSDC
// at mid 60000 gives value(BTC) = value(USDC) * 60000.
Graph PricedGraph(const std::map<std::string, SymbolRules>& symbols, const std::map<std::string, Quote>& quotes) {
  Graph g;
  for (const auto& [name, r] : symbols) {
    auto q = quotes.find(name);
    if (q == quotes.end() || !Usable(q->second)) continue;
    double mid = (ToDouble(q->second.bid) + ToDouble(q->second.ask)) / 2;
    bool trading = r.status == "TRADING";
    g[r.quote].push_back(Edge{r.base, mid, trading});
    g[r.base].push_back(Edge{r.quote, 1 / mid, trading});
  }
  // A stable sort on the bool puts trading edges first and keeps map order among equals, so at the
  // same depth a trading symbol sets the value.
  for (auto& [asset, edges] : g)
    std::stable_sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.trading > b.trading; });
  return g;
}

// The first value set for an asset is kept, so the route with the fewest hops decides. g.at never
// throws: every queued asset has edges both ways and so is a key.
void Walk(const Graph& g, const std::string& root, Valuation* v) {
  v->value[root] = 1.0;
  v->unit[root] = root;
  std::deque<std::string> todo{root};
  while (!todo.empty()) {
    std::string at = todo.front();
    todo.pop_front();
    for (const Edge& e : g.at(at)) {
      if (v->value.count(e.to)) continue;
      v->value[e.to] = v->value[at] * e.rate;
      v->unit[e.to] = root;
      todo.push_back(e.to);
    }
  }
}

// 17 with step 5 gives 15; a zero step leaves the amount as it is.
Amount FloorTo(Amount a, Amount step) { return step > 0 ? a - a % step : a; }

// Quantities worth about 1,000 units of value, on the lot grid.
Amount DerivedQuantity(const SymbolRules& r, double base_value) {
  // The 1e9 cap also catches a zero value (1000/0 is infinite). With a value of 60000, lot_min
  // 0.001 and step 0.001, 0.01666 becomes 0.016.
  Amount q = FromDouble(std::min(1000 / base_value, 1e9));
  if (r.has_lot) q = std::max(FloorTo(q - r.lot_min, r.lot_step) + r.lot_min, r.lot_min);
  return q > 0 ? q : kUnit;
}

// False when the price cannot be written as an amount.
bool DerivedQuote(const SymbolRules& r, const Valuation& v, Quote* q) {
  // The caller checks SameGroup first, so both .at calls find their assets and both values share
  // one unit.
  double price = v.value.at(r.base) / v.value.at(r.quote);
  if (!std::isfinite(price) || price <= 0 || price > 9e10) return false;
  Amount tick = r.tick > 0 ? r.tick : 1;
  q->symbol = r.symbol;
  // The bid is floored to the tick but is at least one tick; the ask sits one tick above it.
  q->bid = std::max(FloorTo(FromDouble(price), tick), tick);
  q->ask = q->bid + tick;
  q->bid_qty = q->ask_qty = DerivedQuantity(r, v.value.at(r.base));
  return true;
}

bool SameGroup(const Valuation& v, const SymbolRules& r) {
  auto b = v.unit.find(r.base), q = v.unit.find(r.quote);
  return b != v.unit.end() && q != v.unit.end() && b->second == q->second;
}

}  // namespace

// A crossed quote (ask below bid) counts as unusable, as does any zero side.
bool Usable(const Quote& q) { return q.bid > 0 && q.ask > 0 && q.ask >= q.bid; }

Valuation ValueAssets(const std::map<std::string, SymbolRules>& symbols, const std::map<std::string, Quote>& quotes) {
  Graph g = PricedGraph(symbols, quotes);
  Valuation v;
  // USDC is walked first, so its group is valued in USDC; every other group is rooted at its first
  // unvalued asset in name order.
  if (g.count("USDC")) Walk(g, "USDC", &v);
  for (const auto& [asset, edges] : g)
    if (!v.value.count(asset)) Walk(g, asset, &v);
  return v;
}

PricingResult PriceUnpricedSymbols(MarketData* m) {
  std::map<std::string, Quote> quotes;
  // try_emplace keeps the first quote for a symbol that appears twice.
  for (const Quote& q : m->quotes) quotes.try_emplace(q.symbol, q);
  Valuation v = ValueAssets(m->symbols, quotes);

  PricingResult res;
  std::map<std::string, Quote> derived;
  for (const auto& [name, r] : m->symbols) {
    auto q = quotes.find(name);
    if (q != quotes.end() && Usable(q->second)) continue;
    Quote d;
    if (SameGroup(v, r) && DerivedQuote(r, v, &d)) {
      derived[name] = d;
      res.priced.push_back(name);
    } else {
      res.dropped.insert(name);
    }
  }
  // Snapshot order is kept; symbols the snapshot lacks follow by name.
  std::erase_if(m->quotes, [&](const Quote& q) { return res.dropped.count(q.symbol) > 0; });
  for (Quote& q : m->quotes) {
    if (auto d = derived.find(q.symbol); d != derived.end()) {
      q = d->second;
      derived.erase(d);
    }
  }
  for (auto& [name, q] : derived) m->quotes.push_back(q);
  for (const std::string& name : res.dropped) m->symbols.erase(name);
  if (!res.dropped.empty()) m->exchange_info_json = WithoutSymbols(m->exchange_info_json, res.dropped);
  return res;
}

}  // namespace localx
