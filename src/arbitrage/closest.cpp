#include "arbitrage/closest.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>

namespace arbitrage {
namespace {

// One thread's table. Written only by its thread inside a sequence section (odd while
// writing); readers copy it and retry when a write overlapped.
struct Table {
  std::atomic<uint32_t> seq{0};
  std::atomic<const Triangle*> triangle[kClosestPerThread] = {};
  std::atomic<double> profit[kClosestPerThread] = {};
  std::atomic<int64_t> pricedNs[kClosestPerThread] = {};
  // The writer's own view of the table (read without the sequence).
  const Triangle* own[kClosestPerThread] = {};
  double ownProfit[kClosestPerThread] = {};
};

struct Registry {
  std::mutex mu;
  std::vector<Table*> live;  // guarded by mu
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: threads may end after static destruction
  return *r;
}

struct ThreadTable {
  ThreadTable() {
    std::lock_guard lk(registry().mu);
    registry().live.push_back(&table);
  }
  ~ThreadTable();
  Table table;
};

thread_local Table* mine = nullptr;

ThreadTable::~ThreadTable() {
  auto& r = registry();
  {
    std::lock_guard lk(r.mu);
    r.live.erase(std::remove(r.live.begin(), r.live.end(), &table), r.live.end());
  }
  mine = nullptr;
}

// The calling thread's table (mine above): constant-initialised, so the pricing path reaches it
// without a guard; made on the thread's first note and kept until the thread ends.
Table& myTable() {
  static thread_local ThreadTable holder;
  mine = &holder.table;
  return holder.table;
}

void write(Table& t, size_t i, const Triangle* tri, double profit) {
  const uint32_t s = t.seq.load(std::memory_order_relaxed);
  t.seq.store(s + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  t.triangle[i].store(tri, std::memory_order_relaxed);
  t.profit[i].store(profit, std::memory_order_relaxed);
  t.pricedNs[i].store(CoarseSteadyNs(), std::memory_order_relaxed);
  t.seq.store(s + 2, std::memory_order_release);
  t.own[i] = tri;
  t.ownProfit[i] = profit;
}

}  // namespace

int64_t CoarseSteadyNs() noexcept {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void NotePricing(const Triangle& tri, double profit) noexcept {
  if (profit != profit) return;  // NaN: no order among figures
  Table& t = __builtin_expect(mine != nullptr, 1) ? *mine : myTable();
  size_t lowest = 0;
  for (size_t i = 0; i < kClosestPerThread; ++i) {
    if (t.own[i] == &tri) {
      write(t, i, &tri, profit);
      return;
    }
    if (!t.own[i]) {
      lowest = i;
      t.ownProfit[i] = -__builtin_inf();
      break;
    }
    if (t.ownProfit[i] < t.ownProfit[lowest]) lowest = i;
  }
  if (!t.own[lowest] || profit > t.ownProfit[lowest]) write(t, lowest, &tri, profit);
}

std::vector<ClosestTriangle> Closest(size_t n) {
  std::unordered_map<const Triangle*, ClosestTriangle> newest;
  {
    auto& r = registry();
    std::lock_guard lk(r.mu);
    for (const Table* t : r.live) {
      ClosestTriangle copy[kClosestPerThread];
      for (;;) {
        const uint32_t s = t->seq.load(std::memory_order_acquire);
        if (s & 1) continue;
        for (size_t i = 0; i < kClosestPerThread; ++i) {
          copy[i].triangle = t->triangle[i].load(std::memory_order_relaxed);
          copy[i].profit = t->profit[i].load(std::memory_order_relaxed);
          copy[i].pricedNs = t->pricedNs[i].load(std::memory_order_relaxed);
        }
        std::atomic_thread_fence(std::memory_order_acquire);
        if (t->seq.load(std::memory_order_relaxed) == s) break;
      }
      for (const auto& c : copy) {
        if (!c.triangle) continue;
        auto [it, added] = newest.try_emplace(c.triangle, c);
        if (!added && c.pricedNs > it->second.pricedNs) it->second = c;
      }
    }
  }
  std::vector<ClosestTriangle> out;
  out.reserve(newest.size());
  for (const auto& [tri, c] : newest) out.push_back(c);
  std::sort(out.begin(), out.end(), [](const ClosestTriangle& a, const ClosestTriangle& b) {
    if (a.profit != b.profit) return a.profit > b.profit;
    return a.triangle < b.triangle;
  });
  if (out.size() > n) out.resize(n);
  return out;
}

}  // namespace arbitrage
