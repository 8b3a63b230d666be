/*
 * Keeps one connection's backlog under mu_: Push appends a frame and raises kWake only when the
 * writer is idle, Next and Written let the writer take frames one at a time, and Stop or an
 * overflow empties it for good.
 */
#include "stream_sink.h"

namespace localx {

void ConnectionSink::Push(std::shared_ptr<const std::string> frame, Backpressure mode) {
  SinkEvent event;
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    size_t size = frame->size();
    // An empty backlog always takes the frame, however large; with limit 100 and 80 bytes queued,
    // a 30-byte frame overflows.
    if (mode == Backpressure::kDropSlow && !frames_.empty() && bytes_ + size > limit_) {
      stopped_ = true;
      frames_.clear();
      bytes_ = 0;
      event = SinkEvent::kOverflow;
    } else {
      frames_.push_back(std::move(frame));
      bytes_ += size;
      if (busy_) return;
      busy_ = true;
      event = SinkEvent::kWake;
    }
  }
  // Called after the lock is released.
  notify_(event);
}

bool ConnectionSink::HasRoom(size_t bytes) const {
  std::lock_guard lock(mu_);
  return stopped_ || frames_.empty() || bytes_ + bytes <= limit_;
}

std::shared_ptr<const std::string> ConnectionSink::Next() {
  std::lock_guard lock(mu_);
  if (frames_.empty()) {
    busy_ = false;
    return nullptr;
  }
  return frames_.front();
}

bool ConnectionSink::Written() {
  std::lock_guard lock(mu_);
  if (frames_.empty()) return false;  // stopped meanwhile
  size_t before = bytes_;
  bytes_ -= frames_.front()->size();
  frames_.pop_front();
  // With limit 100, going from 60 to 40 bytes returns true; 40 to 30 does not.
  return frames_.empty() || (before > limit_ / 2 && bytes_ <= limit_ / 2);
}

void ConnectionSink::Stop() {
  std::lock_guard lock(mu_);
  stopped_ = true;
  frames_.clear();
  bytes_ = 0;
}

size_t ConnectionSink::BacklogBytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

}  // namespace localx
