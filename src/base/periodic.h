#pragma once
// A task that calls one function again and again on a thread of its own, on a fixed period:
// the cycle of the grid bot and of the normal-mode bot.
//
// Schedule: the first call comes one period after Start, the following ones on the ticks
// start + k*period. Calls never overlap. A tick that falls due while a call runs is taken as
// soon as that call returns, and every further tick missed meanwhile is dropped, so a slow call
// is followed by at most one call that catches up. What comes after such a late call is the
// policy's choice (see NextDue):
//   kKeepPhase     the ticks stay on start + k*period;
//   kRestartPhase  the ticks are counted afresh from the late call (late + k*period).
//
// Threads and locks: Start, Stop and the destructor are called from the owner's thread (never
// at the same time as each other). Stop may also be called from inside the function: it then
// only asks for the end, and the task's thread ends when the call returns (a later Stop or the
// destructor, on the owner's thread, joins it). The task must not be destroyed from inside its
// own function. It holds no lock of its own while the function runs; whatever the function
// shares, it guards itself.
#include <chrono>
#include <functional>
#include <stop_token>
#include <thread>

namespace utils {

class PeriodicTask {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Phase { kKeepPhase, kRestartPhase };

  PeriodicTask() = default;
  ~PeriodicTask() { Stop(); }
  PeriodicTask(const PeriodicTask&) = delete;
  PeriodicTask& operator=(const PeriodicTask&) = delete;

  // Starts calling work every period (which must be above zero). A task already running is
  // stopped first (its call in progress, if any, completes).
  void Start(Clock::duration period, Phase phase, std::function<void()> work);
  // Asks for the end and waits for the call in progress, if any; no call starts afterwards.
  // Does nothing when the task is not running.
  void Stop();
  // Whether the task's thread has been started and not yet joined by Stop (owner's thread only).
  bool Running() const { return thread_.joinable(); }

  // When the call after the one taken at `taken` falls due, for a schedule that began at
  // start: kKeepPhase gives the first tick start + k*period (k >= 1) strictly after taken,
  // kRestartPhase gives taken + period.
  static Clock::time_point NextDue(Phase phase, Clock::time_point start, Clock::duration period,
                                   Clock::time_point taken);

 private:
  static void run(std::stop_token stop, Clock::duration period, Phase phase, const std::function<void()>& work);

  std::stop_source stop_;  // replaced by Start before the thread starts; shared with it
  std::thread thread_;     // touched by the owner's thread only
};

}  // namespace utils
