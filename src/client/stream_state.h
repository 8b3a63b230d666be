#pragma once
// What a Stream shares with its reading thread (and, while opening, with an
// OpenCancel): the stop request, the wake-up eventfd, the end and the done
// callbacks.
//
// Lock rules: mu guards done, endError and onDone; the atomics are read and
// written without it. The eventfd lives as long as the State: any thread may
// write to it (detail::WakeUp) at any time.
#include <boost/asio/io_context.hpp>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "base/result.h"
#include "client/stream.h"

namespace client {

struct Stream::State {
  State();
  ~State();
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  boost::asio::io_context ioc;  // the opening's resolve and connect
  int wakeFd = -1;              // an eventfd: ends the reading thread's wait
  std::atomic<bool> stopRequested{false};
  std::atomic<bool> received{false};  // a message arrived

  mutable std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  utils::Error endError;  // guarded by mu
  std::vector<std::function<void()>> onDone;

  // Runs the done callbacks (also those added meanwhile), then marks the
  // stream done, so that WaitDone returns after every callback has run.
  void finish();
};

namespace detail {
// Whether events carry their arrival time (StampArrivals).
inline std::atomic<bool> stampArrivals{false};
}  // namespace detail

}  // namespace client
