#include "base/tally.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace utils {
namespace tally {
namespace {

struct Registry {
  std::mutex mu;
  std::vector<Cells*> live;              // guarded by mu
  uint64_t retired[kMaxCounters] = {};   // guarded by mu: what ended threads counted
  std::atomic<size_t> next{0};
};

// Never destroyed: threads may end after static destruction has begun.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

// Owns a thread's block from its first Add to the thread's end.
struct ThreadCells {
  ThreadCells() : cells(new Cells) {
    Registry& r = registry();
    std::lock_guard lk(r.mu);
    r.live.push_back(cells);
  }
  ~ThreadCells() {
    Registry& r = registry();
    {
      std::lock_guard lk(r.mu);
      for (size_t i = 0; i < kMaxCounters; ++i) r.retired[i] += cells->value[i].load(std::memory_order_relaxed);
      r.live.erase(std::remove(r.live.begin(), r.live.end(), cells), r.live.end());
    }
    mine = nullptr;
    delete cells;
  }
  ThreadCells(const ThreadCells&) = delete;
  ThreadCells& operator=(const ThreadCells&) = delete;
  Cells* cells;
};

Cells* Register() {
  static thread_local ThreadCells holder;
  mine = holder.cells;
  return holder.cells;
}

}  // namespace tally

ThreadCounter::ThreadCounter() : slot_(tally::registry().next.fetch_add(1)) {
  if (slot_ >= tally::kMaxCounters) {
    std::fputs("utils::ThreadCounter: too many counters\n", stderr);
    std::abort();
  }
}

uint64_t ThreadCounter::Sum() const {
  tally::Registry& r = tally::registry();
  std::lock_guard lk(r.mu);
  uint64_t sum = r.retired[slot_];
  for (const tally::Cells* c : r.live) sum += c->value[slot_].load(std::memory_order_relaxed);
  return sum;
}

}  // namespace utils
