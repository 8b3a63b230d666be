#pragma once
// A short, fixed list of plain functions to call back: the observers of a low layer's events
// (the journal's records, the run's notable events), so that higher layers listen without the
// low layer knowing them.
//
//   inline utils::Observers<void (*)(const Note&), 4> watchers;
//   watchers.Add(&onNote);        // any thread; a function already listed is not added twice
//   watchers.Call(note);          // any thread: calls each listed function in turn
//   watchers.Remove(&onNote);     // any thread
//
// Threads and locks: no lock. Each slot is an atomic pointer; Call reads each slot once, so a
// function removed while a Call runs may still be called by that Call. Listed functions are
// plain functions (no state to outlive), called on the caller's thread: they must not block.
#include <array>
#include <atomic>
#include <cstddef>

namespace utils {

template <class Fn, size_t N>
class Observers {
 public:
  // False when every slot is taken (nothing listed) or fn is null. Adding a listed function
  // again does nothing and returns true.
  bool Add(Fn fn) {
    if (!fn) return false;
    for (auto& s : slots_)
      if (s.load(std::memory_order_acquire) == fn) return true;
    for (auto& s : slots_) {
      Fn empty = nullptr;
      if (s.compare_exchange_strong(empty, fn, std::memory_order_acq_rel)) return true;
    }
    return false;
  }
  void Remove(Fn fn) {
    for (auto& s : slots_) {
      Fn expected = fn;
      s.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
    }
  }
  void Clear() {
    for (auto& s : slots_) s.store(nullptr, std::memory_order_release);
  }
  template <class... Args>
  void Call(const Args&... args) const {
    for (const auto& s : slots_)
      if (Fn fn = s.load(std::memory_order_acquire)) fn(args...);
  }

 private:
  std::array<std::atomic<Fn>, N> slots_{};
};

}  // namespace utils
