#pragma once
// Counters that many threads add to without sharing a cache line: the hot path's counts.
//
//   inline utils::ThreadCounter Evaluations;   // a process-wide counter (at most kMaxCounters)
//   Evaluations.Add();                         // any thread, no lock, no read-modify-write
//   uint64_t n = Evaluations.Sum();            // any thread (a scrape)
//
// Each thread has its own block of cells, made on its first Add and written only by that
// thread (a relaxed load and store). Sum adds the cell of every live thread and what threads
// that have ended left behind. Threads and locks: Add takes no lock (a thread's first Add
// and its end take the registry's mutex once each); Sum takes the registry's mutex, which
// only thread starts and ends share with it. A Sum that runs beside Adds sees each cell at
// some moment, so it never goes backwards between two Sums of one thread.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace utils {

namespace tally {
inline constexpr size_t kMaxCounters = 64;

struct alignas(64) Cells {
  std::atomic<uint64_t> value[kMaxCounters] = {};
};

// Makes the calling thread's block and registers it; the block is unregistered (its counts
// kept) when the thread ends. The slow path of a thread's first Add.
Cells* Register();

// The calling thread's block; null until its first Add. Constant-initialised, so reaching it
// costs no guard or call.
inline thread_local Cells* mine = nullptr;

inline Cells& Mine() noexcept {
  Cells* c = mine;
  if (__builtin_expect(c == nullptr, 0)) c = Register();
  return *c;
}
}  // namespace tally

class ThreadCounter {
 public:
  // Takes the next free counter slot; more than kMaxCounters counters end the process.
  ThreadCounter();
  ThreadCounter(const ThreadCounter&) = delete;
  ThreadCounter& operator=(const ThreadCounter&) = delete;

  void Add(uint64_t n = 1) noexcept {
    std::atomic<uint64_t>& cell = tally::Mine().value[slot_];
    cell.store(cell.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
  }
  uint64_t Sum() const;

 private:
  size_t slot_;
};

}  // namespace utils
