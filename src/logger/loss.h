#pragma once
// The report of log lines that could not be written. A full disk fails every line; the report
// says so on standard error at most once a second, with the number of lines lost since the
// report before:
//   logger: could not write event: write /run/log/velmora.log: No space left on device (1 line lost)
// (a console that fails says "could not write to the console" instead, see DroppingWriter).
//
// Threads and locks: Lost, Written and Flush may be called from any thread; mu_ guards the
// count and the time of the last report, and the report is written while it is held, so two
// reports never interleave. Written takes the lock only while lines are waiting to be reported.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"

namespace logger {

class LossReport {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kInterval = std::chrono::seconds(1);

  static constexpr std::string_view kCouldNotWriteEvent = "could not write event";

  // Reports go to standard error, timed by the steady clock. what: the report's words after
  // "logger: " ("could not write to the console").
  explicit LossReport(std::string_view what = kCouldNotWriteEvent);
  // For tests: reports go to out, the time comes from now.
  LossReport(std::function<void(std::string_view)> out, std::function<Clock::time_point()> now,
             std::string_view what = kCouldNotWriteEvent);

  // One line was lost with this error: reported now unless a report went out less than a
  // second ago, in which case it is counted for the next one.
  void Lost(const utils::Error& err);
  // A line was written: lines still waiting are reported once the second has passed.
  void Written();
  // Reports the lines still waiting, whatever the time (at the end of the run).
  void Flush();

 private:
  void reportLocked(Clock::time_point now);

  std::string what_;
  std::function<void(std::string_view)> out_;
  std::function<Clock::time_point()> now_;
  std::mutex mu_;
  std::atomic<uint64_t> waiting_{0};  // lines lost and not yet reported (written under mu_)
  std::string lastError_;
  Clock::time_point lastReport_{};
  bool reportedBefore_ = false;
};

}  // namespace logger
