// The rate-limited report of lost log lines.
#include "logger/loss.h"

#include <unistd.h>

#include "base/escape.h"
#include "logger/writers.h"

namespace logger {

// Reports go to standard error through WriteAll; a report that cannot be written is itself
// dropped.
LossReport::LossReport(std::string_view what)
    : LossReport([](std::string_view text) { (void)WriteAll(STDERR_FILENO, text); }, [] { return Clock::now(); },
                 what) {}

LossReport::LossReport(std::function<void(std::string_view)> out, std::function<Clock::time_point()> now,
                       std::string_view what)
    : what_(what), out_(std::move(out)), now_(std::move(now)) {}

void LossReport::Lost(const utils::Error& err) {
  std::lock_guard lock(mu_);
  // The count and the error text change under mu_, and only the latest error appears in the next
  // report.
  waiting_.fetch_add(1, std::memory_order_relaxed);
  lastError_ = utils::Escaped(err.Text(), utils::Escaping::Quoted);  // one line, whatever it holds
  const auto now = now_();
  // The first loss is reported at once, whatever lastReport_ holds.
  if (!reportedBefore_ || now - lastReport_ >= kInterval) reportLocked(now);
}

void LossReport::Written() {
  // This lock-free check covers the common case of nothing waiting; the count is read again under
  // mu_.
  if (waiting_.load(std::memory_order_relaxed) == 0) return;
  std::lock_guard lock(mu_);
  const auto now = now_();
  if (waiting_.load(std::memory_order_relaxed) != 0 && now - lastReport_ >= kInterval) reportLocked(now);
}

void LossReport::Flush() {
  std::lock_guard lock(mu_);
  if (waiting_.load(std::memory_order_relaxed) != 0) reportLocked(now_());
}

void LossReport::reportLocked(Clock::time_point now) {
  // Taking the count resets it to zero, so three waiting losses give "(3 lines lost)" and the next
  // report starts from none.
  const uint64_t n = waiting_.exchange(0, std::memory_order_relaxed);
  std::string text = "logger: " + what_ + ": " + lastError_ + " (" + std::to_string(n) +
                     (n == 1 ? " line lost)\n" : " lines lost)\n");
  out_(text);
  lastReport_ = now;
  reportedBefore_ = true;
}

}  // namespace logger
