/*
 * Implements the real stream clock, the connection-attempt limiter and the jittered backoff delay.
 * The real clock and the process limiter are each built once, as function-local statics, and every
 * call hands out the same shared instance.
 */
#include "client/reconnect.h"

#include <random>

namespace client {

SteadyTime StreamClock::Now() { return std::chrono::steady_clock::now(); }

bool StreamClock::WaitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, SteadyTime deadline,
                            const std::function<bool()>& pred) {
  // The maximum time point means no deadline, so this waits on pred() alone and always answers
  // true.
  if (deadline == SteadyTime::max()) {
    cv.wait(lk, pred);
    return true;
  }
  return cv.wait_until(lk, deadline, pred);
}

double StreamClock::Random() {
  // One engine serves every caller, seeded once. The mutex serialises draws because the engine
  // keeps state.
  static std::mutex mu;
  static std::mt19937_64 engine{std::random_device{}()};
  std::lock_guard lock(mu);
  return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

std::shared_ptr<StreamClock> RealStreamClock() {
  static const auto clock = std::make_shared<StreamClock>();
  return clock;
}

ConnectionLimiter::ConnectionLimiter(std::size_t max, std::chrono::milliseconds window)
    : max_(max < 1 ? 1 : max), window_(window) {}

SteadyTime ConnectionLimiter::Acquire(SteadyTime now) {
  std::lock_guard lock(mu_);
  while (!attempts_.empty() && attempts_.front() + window_ <= now) attempts_.pop_front();
  if (attempts_.size() < max_) {
    attempts_.push_back(now);
    return now;
  }
  return attempts_.front() + window_;
}

std::shared_ptr<ConnectionLimiter> ConnectionLimiter::Process() {
  static const auto limiter = std::make_shared<ConnectionLimiter>(kMaxConnectionAttempts, kConnectionWindow);
  return limiter;
}

std::chrono::milliseconds BackoffDelay(int n, std::chrono::milliseconds min, std::chrono::milliseconds max,
                                       double random) {
  std::chrono::milliseconds cap = min;
  // The cap doubles n times but stops at max, which also bounds it for a large n. With min 100 ms
  // and max 1 s, n 3 gives 800 ms and n 4 gives 1 s; random 0.5 then yields 500 ms.
  for (int i = 0; i < n && cap < max; ++i) cap *= 2;
  if (cap > max) cap = max;
  if (random < 0) random = 0;
  if (random >= 1) random = 0.999999;
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(random * cap.count()));
}

}  // namespace client
