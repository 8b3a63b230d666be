#pragma once
// A symbol's triangles laid out for pricing: one row per triangle, in the order discovery
// attached them, holding what pricing reads of each leg (the symbol whose prices it loads,
// the direction, a copy of the symbol's rules), so that pricing every triangle of a symbol
// walks one array instead of visiting each triangle and each leg's rules in turn.
//
// Immutable once built (the triangle engine builds a symbol's rows as discovery attaches its
// triangles, before any price arrives, and every thread prices from them without a lock).
#include <vector>

#include "arbitrage/leg_fill.h"

namespace arbitrage {

class Symbol;
class Triangle;

struct RowLeg {
  const Symbol* symbol = nullptr;  // null: the leg is resolved by key, so priced from the texts
  LegRules rules;                  // the symbol's rules, fixed before any triangle is found
  bool buy = false;                // BUY at the ask, else a sale at the bid
};

struct TriangleRow {
  Triangle* triangle = nullptr;
  RowLeg legs[3];
};

using TriangleRows = std::vector<TriangleRow>;

}  // namespace arbitrage
