#pragma once
// The bounded backlog of one stream connection: frames the exchange pushes
// wait here until the connection's writer takes them. A connection whose
// backlog would pass its limit is dropped (the exchange drops a consumer that
// falls too far behind), so a subscriber that never reads cannot grow the process.
// A pusher that waits for room instead (a replay faster than real time) is
// never refused; its waiting keeps the backlog within the limit plus one batch.
//
// Lock rules: Push, HasRoom and FaultsChanged may be called from any thread
// (Push and HasRoom with the exchange lock held); Next, Written and Stop
// belong to the connection's writer. One small mutex guards the backlog;
// notify is called without it and must only post work to the connection.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "exchange.h"

namespace localx {

enum class SinkEvent {
  kWake,      // frames wait and the writer was idle: take them with Next()
  kOverflow,  // the backlog is full: the connection must be dropped (the sink already stopped)
  kFaults,    // the fault switches changed
};

class ConnectionSink : public StreamSink {
 public:
  ConnectionSink(size_t limit_bytes, std::function<void(SinkEvent)> notify)
      : limit_(limit_bytes), notify_(std::move(notify)) {}

  void Push(std::shared_ptr<const std::string> frame, Backpressure mode) override;
  bool HasRoom(size_t bytes) const override;
  void FaultsChanged() override { notify_(SinkEvent::kFaults); }

  // The next frame to write (it stays in the backlog until Written()), or
  // null: the writer is then idle until the next kWake.
  std::shared_ptr<const std::string> Next();
  // The frame Next() gave has been written: its room is free again. True
  // when the backlog has just drained to half its limit or emptied: the
  // moment to wake a pusher waiting for room (Exchange::RoomMade), so that a
  // waiting replay wakes once per half backlog instead of once per frame.
  bool Written();
  // Takes no more frames and frees the backlog (the connection ends or goes silent).
  void Stop();
  size_t BacklogBytes() const;

 private:
  const size_t limit_;
  const std::function<void(SinkEvent)> notify_;
  mutable std::mutex mu_;
  std::deque<std::shared_ptr<const std::string>> frames_;
  size_t bytes_ = 0;
  bool busy_ = false;  // the writer works on the backlog, or a kWake is on its way
  bool stopped_ = false;
};

}  // namespace localx
