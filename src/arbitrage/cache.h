#pragma once
// The per-triangle result cache: the pricing result of each combination of what the
// pricing reads (a triangle's six best-price texts and, for each leg, the quantity text at
// the price it trades), at most 1000 combinations, least recently used half dropped when full.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/result.h"

namespace arbitrage {

// A leg's best ask and best bid price texts, exactly as in its latest ticker, and the
// quantity text at the side the leg trades (the ask's for a purchase, the bid's for a sale).
struct PriceTuple {
  std::string Ask;
  std::string Bid;
  std::string Qty;
};

// The cache key: the texts of PathA, PathB and PathC. Texts compare exactly ("0.10" and
// "0.1" are different keys).
struct TriangleCache {
  PriceTuple SymbolA;
  PriceTuple SymbolB;
  PriceTuple SymbolC;
};

// The same key as views of texts held elsewhere (the tickers being priced), so that
// a lookup builds no string. Order: ask A, bid A, ask B, bid B, ask C, bid C, then the
// quantities of A, B and C (empty when not given).
struct TriangleCacheView {
  static constexpr size_t kTexts = 9;
  std::array<std::string_view, kTexts> texts;

  TriangleCacheView() = default;
  TriangleCacheView(std::string_view askA, std::string_view bidA, std::string_view askB, std::string_view bidB,
                    std::string_view askC, std::string_view bidC, std::string_view qtyA = {},
                    std::string_view qtyB = {}, std::string_view qtyC = {})
      : texts{askA, bidA, askB, bidB, askC, bidC, qtyA, qtyB, qtyC} {}
  explicit TriangleCacheView(const TriangleCache& k)
      : texts{k.SymbolA.Ask, k.SymbolA.Bid, k.SymbolB.Ask, k.SymbolB.Bid, k.SymbolC.Ask,
              k.SymbolC.Bid, k.SymbolA.Qty, k.SymbolB.Qty, k.SymbolC.Qty} {}
};

// The outcome of one pricing: found, profit and error value. priced is false when the cycle
// could not be priced at the traded amount (a leg with an empty side or no price yet, or an
// order the exchange would refuse or the best level could not fill); found is then false and
// profit 0.
struct ArbitrageResult {
  bool found = false;
  double profit = 0;
  utils::Error err;
  bool priced = true;
};

// What Get returns beside presence; lastAccess is the cache's own access sequence
// number (a strictly increasing stamp per cache: later store or read, larger stamp).
struct CacheEntry {
  ArbitrageResult result;
  uint64_t lastAccess = 0;
};

// A small lock for short sections: one exchange to take, one store to free; a waiter
// yields its time slice.
class SpinLock {
 public:
  void lock() noexcept {
    while (flag_.exchange(true, std::memory_order_acquire))
      while (flag_.load(std::memory_order_relaxed)) std::this_thread::yield();
  }
  void unlock() noexcept { flag_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> flag_{false};
};

// Safe for concurrent use: every operation takes lock_. Consulted by pricing only while
// verbose logging is on (its debug lines are the only thing that depends on it).
class PriceCache {
 public:
  static constexpr size_t kCapacity = 1000;

  PriceCache();
  ~PriceCache();
  PriceCache(const PriceCache&) = delete;
  PriceCache& operator=(const PriceCache&) = delete;

  // On a hit refreshes the entry's access stamp and returns (result, true); on a miss
  // returns an empty result and false, changing nothing.
  std::pair<ArbitrageResult, bool> Get(const TriangleCacheView& key);
  std::pair<ArbitrageResult, bool> Get(const TriangleCache& key) { return Get(TriangleCacheView(key)); }

  // Stores the result (an error result too), replacing an entry with the same key.
  // A cache holding 1000 or more entries first drops the half (rounded down) that
  // was least recently stored or read.
  void Set(const TriangleCacheView& key, const ArbitrageResult& result);
  void Set(const TriangleCache& key, const ArbitrageResult& result) { Set(TriangleCacheView(key), result); }

  size_t Size() const;

 private:
  struct Entry;

  // Removes the count entries with the oldest access stamps. Caller holds lock_.
  void clearOldestEntries(size_t count);
  // Index of the entry with this key, or -1. Caller holds lock_.
  int find(const TriangleCacheView& key, uint64_t hash) const;
  void rebuildIndex();

  // Guards every field below; Get, Set and Size each take it for their whole work (a spin
  // lock has one mode: readers exclude each other too). No other lock is taken under it.
  mutable SpinLock lock_;
  std::vector<Entry> entries_;   // dense, in no particular order
  std::vector<uint16_t> index_;  // open addressing over entries_; kEmpty marks a free slot
  uint64_t clock_ = 0;           // access sequence
};

// Hash of the texts of a key (stable within a process).
uint64_t HashPriceTexts(const TriangleCacheView& key);

}  // namespace arbitrage
