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

namespace {
// The task whose function runs on this thread, if any.
thread_local const PeriodicTask* runningHere = nullptr;
}  // namespace

void PeriodicTask::Start(Clock::duration period, Phase phase, std::function<void()> work) {
  Stop();
  stop_ = std::stop_source();
  thread_ = std::thread([this, stop = stop_.get_token(), period, phase, work = std::move(work)] {
    runningHere = this;
    run(stop, period, phase, work);
  });
}

void PeriodicTask::Stop() {
  // From inside the function the thread cannot wait for itself; it ends when the call returns.
  if (runningHere == this) {
    stop_.request_stop();
    return;
  }
  if (!thread_.joinable()) return;
  stop_.request_stop();
  thread_.join();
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
