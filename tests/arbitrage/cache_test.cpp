#include "arbitrage/cache.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace arbitrage {
namespace {

// A distinct key per number; the texts look like exchange prices.
TriangleCache keyOf(int n) {
  std::string s = std::to_string(n);
  return TriangleCache{{"0.0" + s, "0.1" + s}, {"1." + s, "1.0" + s}, {"2600." + s + "0000", "2599." + s}};
}

ArbitrageResult resultOf(int n) { return ArbitrageResult{n % 2 == 0, n * 0.5, utils::Error()}; }

void fill(PriceCache& c, int from, int to) {
  for (int i = from; i < to; ++i) c.Set(keyOf(i), resultOf(i));
}

TEST(PriceCache, StoresAndReturnsResultsIncludingErrors) {
  PriceCache c;
  EXPECT_FALSE(c.Get(keyOf(1)).second);
  c.Set(keyOf(1), ArbitrageResult{true, 3.5, utils::Error()});
  c.Set(keyOf(2), ArbitrageResult{false, 0, utils::Error("bad price")});
  auto [r1, hit1] = c.Get(keyOf(1));
  ASSERT_TRUE(hit1);
  EXPECT_TRUE(r1.found);
  EXPECT_EQ(r1.profit, 3.5);
  EXPECT_FALSE(r1.err);
  auto [r2, hit2] = c.Get(keyOf(2));
  ASSERT_TRUE(hit2);
  EXPECT_FALSE(r2.found);
  EXPECT_EQ(r2.err.Text(), "bad price");
  // Replacing keeps one entry per key and clears a stored error.
  c.Set(keyOf(2), ArbitrageResult{true, 1, utils::Error()});
  EXPECT_EQ(c.Size(), 2u);
  EXPECT_FALSE(c.Get(keyOf(2)).first.err);
}

TEST(PriceCache, KeysCompareTextsExactlyAndPerField) {
  PriceCache c;
  TriangleCache base{{"0.10", "0.09"}, {"5", "4"}, {"7", "6"}};
  c.Set(base, resultOf(2));
  std::vector<TriangleCache> others = {
      {{"0.1", "0.09"}, {"5", "4"}, {"7", "6"}},    // same number, other text
      {{"0.10", "0.09"}, {"5", "4"}, {"7", "7"}},   // last text differs
      {{"0.10", "0.095"}, {"4", "4"}, {"7", "6"}},  // texts moved across fields
      {{"0.100", "9"}, {"5", "4"}, {"7", "6"}},     // same bytes, other split
  };
  for (const auto& k : others) EXPECT_FALSE(c.Get(k).second) << k.SymbolA.Ask << "/" << k.SymbolA.Bid;
  // A view over other storage with the same texts is the same key.
  std::string a = "0.10", b = "0.09";
  EXPECT_TRUE(c.Get(TriangleCacheView(a, b, "5", "4", "7", "6")).second);
}

TEST(PriceCache, LongTextsAreStoredWhole) {
  PriceCache c;
  std::string longText(200, '7');
  TriangleCache k{{longText, longText + "1"}, {longText, "2"}, {"3", longText}};
  c.Set(k, resultOf(4));
  EXPECT_TRUE(c.Get(k).second);
  k.SymbolC.Bid.back() = '8';
  EXPECT_FALSE(c.Get(k).second);
}

TEST(PriceCache, EvictsLeastRecentlyUsedHalfWhenFull) {
  struct Case {
    const char* name;
    int before;     // entries stored first
    int expectAfter;  // size after one more new key
  };
  for (Case tc : {Case{"999 to 1000 keeps all", 999, 1000}, Case{"1000 plus one leaves 501", 1000, 501}}) {
    PriceCache c;
    fill(c, 0, tc.before);
    c.Set(keyOf(100000), resultOf(1));
    EXPECT_EQ(c.Size(), static_cast<size_t>(tc.expectAfter)) << tc.name;
    EXPECT_TRUE(c.Get(keyOf(100000)).second) << tc.name;
  }
}

TEST(PriceCache, EvictionDropsExactlyTheOldestAndKeepsRecentlyRead) {
  PriceCache c;
  fill(c, 0, 1000);
  // Read the first-stored entry after all others: it is now the most recent.
  ASSERT_TRUE(c.Get(keyOf(0)).second);
  c.Set(keyOf(5000), resultOf(5000));
  EXPECT_EQ(c.Size(), 501u);
  EXPECT_TRUE(c.Get(keyOf(0)).second);
  // Stored order 1..999: the 500 oldest (1..500) went, 501..999 stayed.
  for (int i = 1; i <= 500; ++i) ASSERT_FALSE(c.Get(keyOf(i)).second) << i;
  for (int i = 501; i < 1000; ++i) ASSERT_TRUE(c.Get(keyOf(i)).second) << i;
  // A miss refreshes nothing: it fills up again after 499 more keys, then halves.
  fill(c, 6000, 6499);
  EXPECT_EQ(c.Size(), 1000u);
  c.Set(keyOf(7000), resultOf(1));
  EXPECT_EQ(c.Size(), 501u);
}

TEST(PriceCache, SetOfPresentKeyWhenFullStillEvictsFirst) {
  PriceCache c;
  fill(c, 0, 1000);
  c.Set(keyOf(999), resultOf(3));  // newest key: survives the eviction, then is replaced
  EXPECT_EQ(c.Size(), 500u);
  EXPECT_EQ(c.Get(keyOf(999)).first.profit, resultOf(3).profit);
  PriceCache d;
  fill(d, 0, 1000);
  d.Set(keyOf(0), resultOf(3));  // oldest key: evicted, then stored again
  EXPECT_EQ(d.Size(), 501u);
}

TEST(PriceCache, ConcurrentUseKeepsTheBound) {
  PriceCache c;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&c, t] {
      for (int i = 0; i < 3000; ++i) {
        int k = t * 100000 + i;
        c.Set(keyOf(k), resultOf(k));
        c.Get(keyOf(k - 1));
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_LE(c.Size(), PriceCache::kCapacity);
  EXPECT_GE(c.Size(), 1u);
}

}  // namespace
}  // namespace arbitrage
