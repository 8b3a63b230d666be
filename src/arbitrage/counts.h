#pragma once
// Process-wide counts of triangle pricing and gating, for the status page and the status
// line. Any thread adds to them without a lock (per-thread cells, utils::ThreadCounter);
// readers sum them.
#include <atomic>

#include "base/tally.h"

namespace arbitrage::counts {

inline utils::ThreadCounter Evaluations;          // triangles priced (not on cooldown, slot free)
inline utils::ThreadCounter CacheHits;            // pricings answered from a triangle's result cache
inline utils::ThreadCounter Opportunities;        // pricings found profitable above the threshold
inline utils::ThreadCounter SimulatedExecutions;  // triangles executed in simulation
inline utils::ThreadCounter LiveExecutions;       // triangles whose three live legs completed

// Triangles resting after a trade now (Triangle::Cooldown); while 0, pricing need not read
// any triangle's own flag.
inline std::atomic<int> Cooling{0};

}  // namespace arbitrage::counts
