#pragma once
// A symbol's triangles laid out for pricing: one row per triangle, in the order discovery
// attached them, holding what pricing reads of each leg (the symbol whose prices and rules it
// loads, and the direction), so that pricing every triangle of a symbol walks one small array
// instead of visiting each triangle. The rows stay small (40 bytes) so that a symbol with
// hundreds of triangles keeps them in the first-level cache beside its legs' prices.
//
// Immutable once built (the triangle engine builds a symbol's rows as discovery attaches its
// triangles, before any price arrives, and every thread prices from them without a lock).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace arbitrage {

class Symbol;
class Triangle;

struct RowLeg {
  const Symbol* symbol = nullptr;  // null: the leg is resolved by key, so priced from the texts
  bool buy = false;                // BUY at the ask, else a sale at the bid
};

struct TriangleRow {
  Triangle* triangle = nullptr;
  RowLeg legs[3];
};

using TriangleRows = std::vector<TriangleRow>;

// What pricing a row from its legs' parsed numbers gave (see Triangle::TestArbitrage).
struct RowPrice {
  enum Outcome : uint8_t {
    kUndecided,     // not decided from the numbers: the row is priced from its texts instead
    kPriced,        // profit and found hold
    kNotExecutable  // a leg the exchange would refuse or the best level could not fill whole
  };
  double profit = 0;
  Outcome outcome = kUndecided;
  bool found = false;  // what comes back >= what the first leg spent
};

// Prices rows[0..n) one after the other into out[0..n) at the order amount, keep being 1 less
// the fee rate: the same figures TestArbitrage gives with verbose logging off, in one loop
// without a call per row, so that the rows' arithmetic overlaps. Reads each leg's prices
// through its symbol's sequence lock; takes no lock and allocates nothing.
void PriceRows(const TriangleRow* rows, size_t n, double keep, double amount, RowPrice* out);

}  // namespace arbitrage
