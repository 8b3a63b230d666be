/*
 * A small memo of triangle evaluation results, keyed by nine price texts and shared under one
 * lock. Each entry keeps the texts packed end to end with their lengths, a hash over all nine, and
 * a use stamp taken from a counter that each hit or write bumps. An open-addressed index of 2048
 * uint16_t slots, probed linearly, maps a hash to the entry's position in entries_. Any removal
 * rebuilds the whole index, because positions shift. When the cache is full, Set first drops the
 * half with the oldest stamps.
 */
#include "arbitrage/cache.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace arbitrage {

namespace {

// Entry positions are stored as uint16_t, so this value must never be a real position.
constexpr uint16_t kEmpty = 0xFFFF;
// kIndexSlots - 1 serves as the probe mask, which only works for a power of two.
constexpr size_t kIndexSlots = 2048;  // power of two, about twice the capacity
constexpr size_t kInlineKey = 96;     // nine typical texts fit without a heap block
constexpr size_t kTexts = TriangleCacheView::kTexts;

inline uint64_t mix(uint64_t h) {
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ULL;
  h ^= h >> 32;
  return h;
}

}  // namespace

namespace {

inline uint64_t load8(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

inline uint64_t load4(const char* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// 64x64 -> 128 multiply folded to 64 bits.
inline uint64_t fold(uint64_t a, uint64_t b) {
  unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}

constexpr uint64_t kSeeds[kTexts] = {0xA0761D6478BD642FULL, 0xE7037ED1A0B428DBULL, 0x8EBC6AF09C88C6E3ULL,
                                     0x589965CC75374CC3ULL, 0x1D8E4E27C47D124FULL, 0x243F6A8885A308D3ULL,
                                     0x13198A2E03707344ULL, 0xA4093822299F31D0ULL, 0x082EFA98EC4E6C89ULL};

// One text: its length and every byte, read with fixed-size loads only (price texts
// are short, so usually two overlapping words).
inline uint64_t hashText(std::string_view t, uint64_t seed) {
  const char* p = t.data();
  const size_t n = t.size();
  uint64_t a, b;
  // Eight bytes or more: 16-byte blocks fold into acc, and the tail goes to two loads that may
  // overlap; for n = 10 they read bytes 0-7 and 2-9.
  if (n >= 8) {
    uint64_t acc = seed;
    size_t i = 0;
    for (; n - i > 16; i += 16) acc = fold(load8(p + i) ^ acc ^ 0x9E3779B97F4A7C15ULL, load8(p + i + 8) ^ seed);
    a = load8(p + i) ^ acc;
    b = load8(p + n - 8);
  } else if (n >= 4) {
    a = load4(p) ^ seed;
    b = load4(p + n - 4);
  } else if (n > 0) {
    // One to three bytes: the first, middle and last bytes are packed together; for n = 2 the
    // middle byte is p[1], the same as the last.
    a = (static_cast<uint64_t>(static_cast<unsigned char>(p[0])) << 16) |
        (static_cast<uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8) |
        static_cast<uint64_t>(static_cast<unsigned char>(p[n - 1]));
    a ^= seed;
    b = 0;
  } else {
    a = seed;
    b = 0;
  }
  // Adding n to the seed brings the length in, so texts whose loaded words match but whose lengths
  // differ still hash apart.
  return fold(a ^ 0x9E3779B97F4A7C15ULL, b ^ (seed + n));
}

}  // namespace

uint64_t HashPriceTexts(const TriangleCacheView& key) {
  // Nine independent lanes, combined at the end.
  uint64_t h[kTexts];
  // Each position has its own seed, so the same texts in a different order give a different hash.
  for (size_t i = 0; i < kTexts; ++i) h[i] = hashText(key.texts[i], kSeeds[i]);
  uint64_t x = fold(h[0] ^ kSeeds[1], h[1] ^ kSeeds[2]);
  uint64_t y = fold(h[2] ^ kSeeds[3], h[3] ^ kSeeds[4]);
  uint64_t z = fold(h[4] ^ kSeeds[5], h[5] ^ kSeeds[0]);
  uint64_t w = fold(h[6] ^ kSeeds[7], fold(h[7] ^ kSeeds[8], h[8] ^ kSeeds[6]));
  return mix(fold(x ^ y, z ^ w ^ 0xD6E8FEB86659FD93ULL) ^ x);
}

namespace {

// Byte equality of two texts of length n, inline (price texts are short).
inline bool sameBytes(const char* a, const char* b, size_t n) {
  // Whole words up to the end, then one final word aligned to the end that may overlap; for n = 12
  // this compares bytes 0-7 and then 4-11.
  if (n >= 8) {
    size_t i = 0;
    for (; i + 8 < n; i += 8)
      if (load8(a + i) != load8(b + i)) return false;
    return load8(a + n - 8) == load8(b + n - 8);
  }
  if (n >= 4) return load4(a) == load4(b) && load4(a + n - 4) == load4(b + n - 4);
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace

// One stored combination: the texts packed end to end with their lengths.
struct PriceCache::Entry {
  uint64_t hash = 0;
  // The last use, taken from clock_; the smallest stamps are evicted first.
  uint64_t stamp = 0;
  double profit = 0;
  std::unique_ptr<utils::Error> err;  // null: no error (errors are rare)
  std::unique_ptr<char[]> longKey;    // the texts when they do not fit inline
  std::array<uint16_t, kTexts> lens{};
  bool found = false;
  bool priced = true;
  char inlineKey[kInlineKey];

  const char* keyData() const { return longKey ? longKey.get() : inlineKey; }

  void storeKey(const TriangleCacheView& key) {
    size_t total = 0;
    for (size_t i = 0; i < kTexts; ++i) {
      lens[i] = static_cast<uint16_t>(key.texts[i].size());
      total += key.texts[i].size();
    }
    char* out = inlineKey;
    // Above 96 bytes in total the texts go to a heap block; keyData returns whichever buffer holds
    // them.
    if (total > kInlineKey) {
      longKey = std::make_unique<char[]>(total);
      out = longKey.get();
    }
    for (std::string_view t : key.texts) {
      std::memcpy(out, t.data(), t.size());
      out += t.size();
    }
  }

  bool keyEquals(const TriangleCacheView& key) const {
    const char* p = keyData();
    for (size_t i = 0; i < kTexts; ++i) {
      std::string_view t = key.texts[i];
      // Lengths are compared first, so sameBytes only ever gets texts of equal length; p steps
      // through the packed bytes by the stored lengths.
      if (t.size() != lens[i] || !sameBytes(p, t.data(), t.size())) return false;
      p += lens[i];
    }
    return true;
  }

  ArbitrageResult result() const { return ArbitrageResult{found, profit, err ? *err : utils::Error(), priced}; }

  void setResult(const ArbitrageResult& r) {
    found = r.found;
    priced = r.priced;
    profit = r.profit;
    if (r.err)
      err = std::make_unique<utils::Error>(r.err);
    else
      err.reset();
  }
};

PriceCache::PriceCache() = default;
PriceCache::~PriceCache() = default;

int PriceCache::find(const TriangleCacheView& key, uint64_t hash) const {
  // Before the first Set the index is not allocated, so every lookup misses.
  if (index_.empty()) return -1;
  const size_t mask = kIndexSlots - 1;
  // Probes from the hash's low 11 bits; an empty slot ends the chain, since entries are only ever
  // removed by a full rebuild that leaves no gaps.
  for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    uint16_t i = index_[slot];
    if (i == kEmpty) return -1;
    const Entry& e = entries_[i];
    // The hash comparison skips most byte checks; keyEquals settles any collision.
    if (e.hash == hash && e.keyEquals(key)) return i;
  }
}

void PriceCache::rebuildIndex() {
  std::fill(index_.begin(), index_.end(), kEmpty);
  const size_t mask = kIndexSlots - 1;
  for (size_t i = 0; i < entries_.size(); ++i) {
    size_t slot = entries_[i].hash & mask;
    while (index_[slot] != kEmpty) slot = (slot + 1) & mask;
    index_[slot] = static_cast<uint16_t>(i);
  }
}

std::pair<ArbitrageResult, bool> PriceCache::Get(const TriangleCacheView& key) {
  // Hashing happens before the lock is taken, so the lock covers only the probe and the stamp.
  const uint64_t hash = HashPriceTexts(key);
  std::unique_lock lock(lock_);
  int i = find(key, hash);
  if (i < 0) return {ArbitrageResult{}, false};
  Entry& e = entries_[i];
  // A hit refreshes the stamp, so entries that are read often survive eviction.
  e.stamp = ++clock_;
  return {e.result(), true};
}

void PriceCache::Set(const TriangleCacheView& key, const ArbitrageResult& result) {
  const uint64_t hash = HashPriceTexts(key);
  std::unique_lock lock(lock_);
  // Eviction comes before the lookup, so the key itself may be among the entries dropped; it is
  // then added again as a new entry.
  if (entries_.size() >= kCapacity) clearOldestEntries(entries_.size() / 2);
  int i = find(key, hash);
  if (i >= 0) {
    entries_[i].setResult(result);
    entries_[i].stamp = ++clock_;
    return;
  }
  if (index_.empty()) index_.assign(kIndexSlots, kEmpty);
  // Grow geometrically while small, then straight to the capacity so that a full
  // cache holds no spare room.
  if (entries_.size() == entries_.capacity())
    entries_.reserve(entries_.capacity() >= kCapacity / 2 ? kCapacity : std::max<size_t>(8, entries_.capacity() * 2));
  Entry& e = entries_.emplace_back();
  e.hash = hash;
  e.stamp = ++clock_;
  e.storeKey(key);
  e.setResult(result);
  const size_t mask = kIndexSlots - 1;
  size_t slot = hash & mask;
  while (index_[slot] != kEmpty) slot = (slot + 1) & mask;
  // The new entry sits at the last position and is probed in from its hash, the same way
  // rebuildIndex places entries.
  index_[slot] = static_cast<uint16_t>(entries_.size() - 1);
}

size_t PriceCache::Size() const {
  std::lock_guard lock(lock_);
  return entries_.size();
}

void PriceCache::clearOldestEntries(size_t count) {
  // A count of zero or an empty cache leaves everything; a count at or above the size empties the
  // cache.
  if (count < 1 || entries_.empty()) return;
  if (count >= entries_.size()) {
    entries_.clear();
    rebuildIndex();
    return;
  }
  // Stamps are unique, so the count smallest form one well-defined set: everything
  // below the count-th smallest stamp goes.
  std::vector<uint64_t> stamps;
  stamps.reserve(entries_.size());
  for (const Entry& e : entries_) stamps.push_back(e.stamp);
  std::nth_element(stamps.begin(), stamps.begin() + static_cast<std::ptrdiff_t>(count), stamps.end());
  // With stamps 3, 9, 5, 7 and count 2, nth_element puts 7 at index 2, so the entries stamped 3
  // and 5 are erased.
  const uint64_t keepFrom = stamps[count];
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.stamp < keepFrom; }),
                 entries_.end());
  // Erasing shifts positions, so every slot is rewritten.
  rebuildIndex();
}

}  // namespace arbitrage
