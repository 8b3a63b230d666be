#pragma once
// Prices from the market's own structure: each asset's value found through
// priced symbols, and a price for every listed symbol the snapshot leaves at
// zero, so that the local exchange never serves a listed symbol at price 0.
// Pure functions on plain values.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "market_data.h"

namespace localx {

// Whether a quote can price: bid and ask above zero, ask not below bid.
bool Usable(const Quote& q);

struct Valuation {
  // Each asset's value: in USDC where a route to USDC exists; an asset
  // group with no route to USDC is valued in its first asset by name.
  std::map<std::string, double> value;
  // The asset each value is counted in ("USDC" or that first asset).
  std::map<std::string, std::string> unit;
};

// Walks out from USDC (then from each remaining group) over the usable
// quotes' mid prices, breadth first, trading symbols before halted ones.
Valuation ValueAssets(const std::map<std::string, SymbolRules>& symbols, const std::map<std::string, Quote>& quotes);

struct PricingResult {
  std::vector<std::string> priced;  // listed symbols given a derived price
  std::set<std::string> dropped;    // listed symbols with no priced route, left out
};

// Gives every listed symbol without a usable quote one derived from its two
// assets' values: the bid on its tick grid (at least one tick), the ask one
// tick above, quantities worth about 1,000 units of value. A symbol whose two
// assets have no route to each other is removed from the symbols, the quotes
// and the exchange information.
PricingResult PriceUnpricedSymbols(MarketData* market);

}  // namespace localx
