/*
 * Builds the end-of-run summary and carries the notifier through a run. Start makes it and sends
 * the start notice; Finish sends the stop notice with the summary and then releases it. The
 * destructor sends a failed-start notice only when a notifier exists and Finish never ran.
 */
#include "app/run_end.h"

#include <cmath>

#include "logger/format.h"
#include "notify/setup.h"

namespace {

std::string duration(double seconds) {
  // Negative seconds become 0 and fractions are dropped: 3723.9 gives "1h 2m 3s", and hours are
  // not wrapped at a day.
  const auto s = static_cast<int64_t>(std::floor(std::max(0.0, seconds)));
  return logger::Sprintf("%dh %dm %ds", s / 3600, s / 60 % 60, s % 60);
}

}  // namespace

std::string RunSummary(const status::Snapshot& s) {
  std::string trades;
  if (s.run.positions) {
    status::ModeTotals t;
    // A mode missing from byMode leaves the totals default-constructed; the "closed" figure is its
    // executions count.
    if (auto it = s.byMode.find(s.run.mode); it != s.byMode.end()) t = it->second;
    trades = logger::Sprintf("%d positions opened, %d closed, %d open", t.opened, t.executions, s.positions.size());
  } else {
    trades = logger::Sprintf("%d executions", s.executions);
  }
  return logger::Sprintf("Run summary: ran %s, %d events, %s, realised profit %+.6f USDC", duration(s.uptime),
                         s.received, trades, s.profit);
}

utils::Error RunNotices::Start(const utils::GeneralConfig& general) {
  auto [notifier, err] = notify::StartNotifier(general);
  if (err) return err;
  notifier_ = std::move(notifier);
  // When no notifier comes back and there is no error, there is nothing to notify, so Finish and
  // the destructor return at once.
  if (!notifier_) return {};
  listening_.emplace(*notifier_);
  notifier_->Push({"started", std::chrono::system_clock::now(), "", "Started", {}});
  return {};
}

void RunNotices::Finish(const status::Snapshot& s, bool failed) {
  if (!notifier_) return;
  listening_.reset();
  notifier_->Finish({"stopped", std::chrono::system_clock::now(), "",
                     std::string(failed ? "Stopped on a failure (see the log). " : "Stopped. ") + RunSummary(s),
                     {{"profit", s.profit}, {"seconds", std::floor(s.uptime)}}});
  // Released here, so the destructor finds no notifier and sends nothing more.
  notifier_.reset();
}

RunNotices::~RunNotices() {
  if (!notifier_) return;
  listening_.reset();
  notifier_->Finish({"stopped", std::chrono::system_clock::now(), "",
                     "Stopped before trading: the start did not complete (see the log)", {}});
}
