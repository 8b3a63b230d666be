/*
 * Per-stream counters and the process-wide list of them: each worker gets its entry from Add and
 * updates it without a lock, and readers take a snapshot of the list from All.
 */
#include "status/streams.h"

#include "arbitrage/closest.h"

namespace status {

StreamStats::StreamStats(int index, std::vector<std::string> symbols) : index_(index), symbols_(std::move(symbols)) {}

void StreamStats::Received() noexcept {
  received_.fetch_add(1, std::memory_order_relaxed);
  // Both stores are relaxed, so a reader may briefly see the new count without the new timestamp,
  // or the other way round.
  lastEventNs_.store(arbitrage::CoarseSteadyNs(), std::memory_order_relaxed);
}

double StreamStats::LastEventAge(int64_t nowNs) const {
  const int64_t at = lastEventNs_.load(std::memory_order_relaxed);
  // Zero is the initial value of lastEventNs_, so it means no event has arrived yet.
  if (at == 0) return -1;
  // Whole milliseconds first, then seconds: 2,345,678,901 ns gives 2345 ms and returns 2.345. A
  // timestamp later than nowNs returns 0.
  return nowNs > at ? static_cast<double>((nowNs - at) / 1000000) / 1e3 : 0.0;  // milliseconds
}

std::shared_ptr<StreamStats> StreamBoard::Add(std::vector<std::string> symbols) {
  std::lock_guard lk(mu_);
  // The index is the list size after the push, so entries number 1, 2, 3 in order, and numbering
  // starts again at 1 after Clear.
  streams_.push_back(std::make_shared<StreamStats>(static_cast<int>(streams_.size()) + 1, std::move(symbols)));
  return streams_.back();
}

std::vector<std::shared_ptr<StreamStats>> StreamBoard::All() const {
  std::lock_guard lk(mu_);
  // Copies the pointers, so the caller's entries stay alive even after Clear.
  return streams_;
}

void StreamBoard::Clear() {
  std::lock_guard lk(mu_);
  streams_.clear();
}

StreamBoard& Streams() {
  static StreamBoard* board = new StreamBoard;  // never destroyed: stream threads may outlive statics
  return *board;
}

}  // namespace status
