#include "base/periodic.h"

#include <condition_variable>
#include <mutex>

namespace utils {

PeriodicTask::Clock::time_point PeriodicTask::NextDue(Phase phase, Clock::time_point start, Clock::duration period,
                                                      Clock::time_point taken) {
  if (phase == Phase::kRestartPhase) return taken + period;
  if (taken < start) return start + period;
  return start + ((taken - start) / period + 1) * period;
}

void PeriodicTask::Start(Clock::duration period, Phase phase, std::function<void()> work) {
  Stop();
  thread_ = std::jthread([period, phase, work = std::move(work)](std::stop_token stop) {
    run(stop, period, phase, work);
  });
}

void PeriodicTask::Stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  // From inside the work the thread cannot wait for itself; it ends when the call returns.
  if (thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void PeriodicTask::run(std::stop_token stop, Clock::duration period, Phase phase, const std::function<void()>& work) {
  std::mutex m;
  std::condition_variable_any cv;  // only ever woken by the stop request
  const auto start = Clock::now();
  auto due = start + period;
  while (!stop.stop_requested()) {
    // A tick is taken when it falls due, or at once when it fell due during the last call.
    Clock::time_point taken = Clock::now();
    if (due > taken) {
      std::unique_lock lk(m);
      cv.wait_until(lk, stop, due, [] { return false; });
      if (stop.stop_requested()) return;
      taken = due;
    }
    work();
    due = NextDue(phase, start, period, taken);
  }
}

}  // namespace utils
