/*
 * Keeps one process-wide histogram of event delays in nanoseconds, plus a running maximum, all in
 * relaxed atomics. RecordArrivalLatency maps a delay to a bucket with bucketOf. ArrivalLatency
 * copies the buckets and walks the copy to each rank, reporting the bucket's midpoint from
 * valueOf. ArrivalLatencySummary prints those figures in microseconds.
 */
#include "status/latency.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>

namespace {

// Values below 64 ns have a bucket each; above, 32 buckets per power of two.
constexpr int kLinear = 64;
constexpr int kSubBits = 5;
constexpr int kOctaves = 58;
// 64 linear buckets plus 58 × 32 sub-buckets gives 1920 buckets.
constexpr int kBuckets = kLinear + kOctaves * (1 << kSubBits);

std::array<std::atomic<uint64_t>, kBuckets> counts{};
std::atomic<uint64_t> maxNs{0};

int bucketOf(uint64_t v) {
  if (v < kLinear) return static_cast<int>(v);
  const int e = std::bit_width(v) - 1;  // >= 6
  // The five bits just below the top set bit pick the sub-bucket. For v = 100: e = 6, sub = (100
  // >> 1) & 31 = 18, so bucket 82, which valueOf reads back as 101.
  const int sub = static_cast<int>((v >> (e - kSubBits)) & ((1u << kSubBits) - 1));
  return std::min(kBuckets - 1, kLinear + (e - 6) * (1 << kSubBits) + sub);
}

// The middle of a bucket's range.
double valueOf(int b) {
  if (b < kLinear) return b;
  const int e = (b - kLinear) / (1 << kSubBits) + 6;
  const int sub = (b - kLinear) % (1 << kSubBits);
  const double low = std::ldexp(1.0, e) + sub * std::ldexp(1.0, e - kSubBits);
  return low + std::ldexp(1.0, e - kSubBits) / 2;
}

std::string micros(double ns) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f µs", ns / 1000.0);
  return buf;
}

}  // namespace

namespace status {

void RecordArrivalLatency(int64_t receivedNs, int64_t nowNs) {
  // A receive stamp at or after nowNs counts as a zero delay instead of wrapping to a huge
  // unsigned value.
  const uint64_t v = nowNs > receivedNs ? static_cast<uint64_t>(nowNs - receivedNs) : 0;
  counts[bucketOf(v)].fetch_add(1, std::memory_order_relaxed);
  uint64_t m = maxNs.load(std::memory_order_relaxed);
  // A failed compare reloads m, so among concurrent recorders the largest value stays.
  while (v > m && !maxNs.compare_exchange_weak(m, v, std::memory_order_relaxed)) {
  }
}

LatencyFigures ArrivalLatency() {
  std::array<uint64_t, kBuckets> c;
  uint64_t total = 0;
  // The buckets are read one by one into c, and total is summed from that same copy, so the ranks
  // below match the counts they walk.
  for (int b = 0; b < kBuckets; ++b) total += c[b] = counts[b].load(std::memory_order_relaxed);
  if (total == 0) return {};
  auto percentile = [&](double p) {
    // Nearest rank: with 200 events, p99 is rank 198. The max with 1 stops a tiny p from settling
    // on an empty first bucket.
    const uint64_t rank = static_cast<uint64_t>(std::ceil(p * static_cast<double>(total)));
    uint64_t seen = 0;
    for (int b = 0; b < kBuckets; ++b)
      if ((seen += c[b]) >= std::max<uint64_t>(rank, 1)) return valueOf(b);
    return valueOf(kBuckets - 1);
  };
  return {total, percentile(0.5), percentile(0.99), static_cast<double>(maxNs.load(std::memory_order_relaxed))};
}

std::string ArrivalLatencySummary() {
  const LatencyFigures f = ArrivalLatency();
  if (f.events == 0) return "Stream latency: no events";
  return "Stream latency over " + std::to_string(f.events) + " events: p50 " + micros(f.p50Ns) + ", p99 " +
         micros(f.p99Ns) + ", max " + micros(f.maxNs);
}

}  // namespace status
