#pragma once
// What reopening streams needs: the exchange's limit on connection attempts,
// exponential backoff with full jitter, and a clock that tests can replace.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace client {

using SteadyTime = std::chrono::steady_clock::time_point;

// The exchange allows 300 connection attempts per 5 minutes from one address.
inline constexpr std::size_t kMaxConnectionAttempts = 300;
inline constexpr std::chrono::minutes kConnectionWindow{5};

// Time, waiting and chance as the stream keeper sees them. The base class is the
// real steady clock with a real random source; tests replace it to run backoff
// without waiting. Thread-safe.
class StreamClock {
 public:
  virtual ~StreamClock() = default;
  virtual SteadyTime Now();
  // Waits on cv (lk held, as condition_variable::wait_until does) until pred() holds
  // or the deadline has passed (SteadyTime::max(): no deadline). Returns pred().
  virtual bool WaitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, SteadyTime deadline,
                         const std::function<bool()>& pred);
  // A number in [0, 1).
  virtual double Random();
};

// The process's real clock.
std::shared_ptr<StreamClock> RealStreamClock();

// At most max connection attempts in any window. Thread-safe.
class ConnectionLimiter {
 public:
  ConnectionLimiter(std::size_t max, std::chrono::milliseconds window);

  // Counts an attempt at now and returns now when the window has room; otherwise
  // counts nothing and returns when the next attempt may be made.
  SteadyTime Acquire(SteadyTime now);

  // The one limiter of the process (300 per 5 minutes), shared by every stream.
  static std::shared_ptr<ConnectionLimiter> Process();

 private:
  std::mutex mu_;
  std::deque<SteadyTime> attempts_;  // within the window, oldest first
  const std::size_t max_;
  const std::chrono::milliseconds window_;
};

// The wait before retry number n (0 for the first): a random time below
// min(max, min * 2^n) ("full jitter"); random is in [0, 1).
std::chrono::milliseconds BackoffDelay(int n, std::chrono::milliseconds min, std::chrono::milliseconds max,
                                       double random);

}  // namespace client
