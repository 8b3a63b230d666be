#pragma once
// What the status page knows of each stream of the mode: one entry per stream worker (a
// combined stream of up to 150 symbols, or one symbol's stream), kept for the whole run.
//
// Threads and locks: the counts are relaxed atomics written by the stream's reading thread
// (two threads while a connection is being renewed, hence fetch_add) and by the worker
// (connected, reconnects), and read by the status server; no lock on the event path. The
// board's mutex guards only its list of entries (taken when a worker starts and by readers).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace status {

class StreamStats {
 public:
  StreamStats(int index, std::vector<std::string> symbols);

  // The event path: an event decoded, and an event that changed a price.
  void Received() noexcept;
  void Applied() noexcept { applied_.fetch_add(1, std::memory_order_relaxed); }
  // The worker: the connection is up or down; a connection was reopened.
  void SetConnected(bool up) noexcept { connected_.store(up, std::memory_order_relaxed); }
  void Reconnected() noexcept { reconnects_.fetch_add(1, std::memory_order_relaxed); }

  int Index() const { return index_; }
  const std::vector<std::string>& Symbols() const { return symbols_; }
  uint64_t ReceivedCount() const { return received_.load(std::memory_order_relaxed); }
  uint64_t AppliedCount() const { return applied_.load(std::memory_order_relaxed); }
  uint64_t Reconnects() const { return reconnects_.load(std::memory_order_relaxed); }
  bool Connected() const { return connected_.load(std::memory_order_relaxed); }
  // Seconds since the last event at nowNs (coarse steady clock); negative: no event yet.
  double LastEventAge(int64_t nowNs) const;

 private:
  const int index_;
  const std::vector<std::string> symbols_;
  std::atomic<uint64_t> received_{0};
  std::atomic<uint64_t> applied_{0};
  std::atomic<uint64_t> reconnects_{0};
  std::atomic<bool> connected_{false};
  std::atomic<int64_t> lastEventNs_{0};
};

class StreamBoard {
 public:
  // A new entry, numbered from 1 in the order added.
  std::shared_ptr<StreamStats> Add(std::vector<std::string> symbols);
  std::vector<std::shared_ptr<StreamStats>> All() const;
  // Forgets every entry (tests).
  void Clear();

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<StreamStats>> streams_;  // guarded by mu_
};

// The process's board: the stream workers add to it, the status service reads it.
StreamBoard& Streams();

}  // namespace status
