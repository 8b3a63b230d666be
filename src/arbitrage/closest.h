#pragma once
// The triangles closest to the profit threshold, from the pricings the stream threads do
// anyway (nothing is priced for this).
//
// Each thread keeps its own small table of the triangles with the highest profit figure
// among the ones it priced, each with the figure of its latest pricing on that thread and
// when that was. Closest merges every thread's table (the newest figure of a triangle wins)
// and returns the best ones. A figure is the one of the triangle's last pricing: a triangle
// that is not priced again (no leg changed, on cooldown, slot taken) keeps its last figure.
//
// Threads and locks: NotePricing takes no lock (a sequence counter of the thread's own table
// lets readers copy it whole); a thread's first note and its end take a registry mutex once,
// which Closest takes too. Triangles live as long as the order book, so the pointers kept
// stay valid for readers while the order book does.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace arbitrage {

class Triangle;

inline constexpr size_t kClosestPerThread = 5;

struct ClosestTriangle {
  const Triangle* triangle = nullptr;
  double profit = 0;    // the profit figure of its latest pricing (threshold: above 0.01)
  int64_t pricedNs = 0;  // when, on the coarse steady clock (CoarseSteadyNs)
};

// Whether the tables are kept: only while someone reads them (the status page or the status
// line turns this on), so that pricing pays nothing for them otherwise.
inline std::atomic<bool> closestWatched{false};
inline void WatchClosest(bool on) { closestWatched.store(on, std::memory_order_relaxed); }
inline bool ClosestWatched() noexcept { return closestWatched.load(std::memory_order_relaxed); }

// Notes a successful pricing of t with this profit figure on the calling thread.
void NotePricing(const Triangle& t, double profit) noexcept;

// The (at most) n triangles with the highest latest profit figure, highest first.
std::vector<ClosestTriangle> Closest(size_t n = kClosestPerThread);

// The steady clock at a few milliseconds' resolution, cheaply, in nanoseconds.
int64_t CoarseSteadyNs() noexcept;

}  // namespace arbitrage
