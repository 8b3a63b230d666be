/*
 * Runs one background thread that takes events off a deque and posts them through the Transport,
 * with all state under mu_ and cv_ waking the thread. Push queues events directly; Halt, HaltEnd,
 * SellFailed and StreamUp first deduplicate or throttle. StreamDown only records an outage, and
 * the thread's fireTimers turns overdue outages and ended timed halts into events. deliver posts
 * outside the lock, with doubling waits between retries. Finish drains the queue within a grace
 * period before stopping; the destructor stops at once and aborts.
 */
#include "notify/notifier.h"

#include <algorithm>
#include <cmath>

#include "logger/format.h"
#include "logger/logger.h"

namespace notify {

namespace {

// Rounded to whole seconds: an outage of 61.6 s reads "62 s".
double seconds(std::chrono::steady_clock::duration d) { return std::round(std::chrono::duration<double>(d).count()); }

std::string secondsText(double s) { return logger::Sprintf("%d s", static_cast<int64_t>(s)); }

// "stream 2 (150 symbols)" -> "Stream 2 (150 symbols)", to begin a sentence.
std::string capitalised(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

}  // namespace

Notifier::Notifier(Options options, std::unique_ptr<Transport> transport)
    : options_(std::move(options)), transport_(std::move(transport)) {
  // A configured 0 or negative value still allows one attempt.
  options_.attempts = std::max(1, options_.attempts);
  thread_ = std::thread([this] { run(); });
}

Notifier::~Notifier() {
  {
    std::lock_guard lk(mu_);
    stopped_ = true;
    // Events still queued here are discarded without being counted as dropped.
    queue_.clear();
  }
  cv_.notify_all();
  // Ends a POST in progress so the join below does not wait out its timeout.
  transport_->Abort();
  if (thread_.joinable()) thread_.join();
}

void Notifier::queue(Event event) {
  // Once finishing or stopped, new events are ignored and not counted as dropped.
  if (finishing_ || stopped_) return;
  // A full queue drops the newest event; droppedSinceLog_ feeds the next warning built by
  // reportDue.
  if (queue_.size() >= options_.queueLimit) {
    ++counts_.dropped;
    ++droppedSinceLog_;
    return;
  }
  queue_.push_back(std::move(event));
  cv_.notify_all();
}

void Notifier::Push(Event event) {
  std::lock_guard lk(mu_);
  queue(std::move(event));
}

void Notifier::StreamDown(const std::string& stream, const std::string& why) {
  std::lock_guard lk(mu_);
  // A repeated StreamDown keeps the first start time and reason.
  if (outages_.count(stream)) return;  // already down
  outages_[stream] = {Clock::now(), why, false};
  cv_.notify_all();  // the timer may be due at once
}

void Notifier::StreamUp(const std::string& stream) {
  std::lock_guard lk(mu_);
  auto it = outages_.find(stream);
  if (it == outages_.end()) return;
  // A return is notified only after its outage was. An outage shorter than streamDownAfter passes
  // silently, and erasing it cancels its pending timer.
  if (it->second.notified) {
    const double down = seconds(Clock::now() - it->second.since);
    queue({"stream_up", std::chrono::system_clock::now(), stream,
           capitalised(stream) + " is back after " + secondsText(down) + "; trading on its symbols resumed",
           {{"seconds", down}}});
  }
  outages_.erase(it);
}

void Notifier::Halt(const std::string& subject, const std::string& why, std::chrono::milliseconds lasts) {
  std::lock_guard lk(mu_);
  // Zero or negative length means an indefinite halt, deduplicated through halted_ until HaltEnd.
  if (lasts.count() <= 0) {
    if (!halted_.insert(subject).second) return;  // halted already, until its cause is settled
    queue({"halt", std::chrono::system_clock::now(), subject,
           "Trading on " + subject + " is halted until this is settled: " + why, {}});
    return;
  }
  const auto end = Clock::now() + lasts;
  auto [it, added] = timedHalts_.try_emplace(subject, end);
  if (!added) {
    // A later halt can push the end out but never brings it in, and it queues no second event.
    it->second = std::max(it->second, end);  // the running halt is only extended
    return;
  }
  // Rounded up: 1500 ms is announced as "2 s".
  const double s = std::ceil(std::chrono::duration<double>(lasts).count());
  queue({"halt", std::chrono::system_clock::now(), subject,
         "Sending " + subject + " to the exchange is paused for " + secondsText(s) + ": " + why,
         {{"seconds", s}}});
}

void Notifier::HaltEnd(const std::string& subject, const std::string& why) {
  std::lock_guard lk(mu_);
  // Only indefinite halts end here; timed halts end in fireTimers, so a timed subject queues
  // nothing.
  if (halted_.erase(subject) == 0) return;
  queue({"halt_end", std::chrono::system_clock::now(), subject, "Trading on " + subject + " resumes: " + why, {}});
}

void Notifier::SellFailed(const std::string& symbol, const std::string& error, int failures) {
  std::lock_guard lk(mu_);
  const auto t = now();
  auto it = sellNotified_.find(symbol);
  // With sellQuiet of 5 min, failures at 0:00, 2:00 and 5:30 notify at 0:00 and 5:30; the
  // suppressed one does not restart the window.
  if (it != sellNotified_.end() && t - it->second < options_.sellQuiet) return;
  sellNotified_[symbol] = t;
  queue({"sell_failed", std::chrono::system_clock::now(), symbol,
         logger::Sprintf("Sell of %s failed (%d times in a row); it is tried again later: %s", symbol, failures, error),
         {{"failures", static_cast<double>(failures)}}});
}

void Notifier::Finish(Event last) {
  {
    std::lock_guard lk(mu_);
    // Queued before finishing_ is set, because queue refuses events afterwards.
    queue(std::move(last));
    finishing_ = true;
  }
  cv_.notify_all();
  // The thread ends once the queue is empty; past the grace, whatever is left is dropped.
  std::unique_lock lk(mu_);
  // sending_ covers an event taken off the queue but not yet delivered, so an empty queue alone is
  // not yet drained.
  const bool drained = cv_.wait_for(lk, options_.stopGrace, [&] { return queue_.empty() && !sending_; });
  // Stops the thread, makes queue refuse events, and cuts short a retry wait in deliver.
  stopped_ = true;
  if (!drained) {
    counts_.dropped += queue_.size();
    queue_.clear();
  }
  // Copied under the lock so the summary can be logged after unlocking.
  const Counts c = counts_;
  lk.unlock();
  cv_.notify_all();
  if (!drained) transport_->Abort();
  if (thread_.joinable()) thread_.join();
  if (c.failed || c.dropped)
    logger::WarningFmt("Notifications to %s: %d sent, %d not delivered, %d dropped (queue full or stopping)",
                       options_.shownAddress, c.sent, c.failed, c.dropped);
}

Notifier::Counts Notifier::Totals() const {
  std::lock_guard lk(mu_);
  return counts_;
}

std::optional<Notifier::Clock::time_point> Notifier::fireTimers(Clock::time_point t) {
  std::optional<Clock::time_point> next;
  // Keeps the earliest due time among the timers that have not fired.
  auto sooner = [&](Clock::time_point due) { next = next ? std::min(*next, due) : due; };
  for (auto& [stream, outage] : outages_) {
    if (outage.notified) continue;
    const auto due = outage.since + options_.streamDownAfter;
    if (t < due) {
      sooner(due);
      continue;
    }
    // Marked before queuing so each outage is notified once; StreamUp later reports its return.
    outage.notified = true;
    const double down = seconds(t - outage.since);
    queue({"stream_down", std::chrono::system_clock::now(), stream,
           capitalised(stream) + " has been down for " + secondsText(down) + " (" + outage.why +
               "); no trades on its symbols until it is back",
           {{"seconds", down}}});
  }
  for (auto it = timedHalts_.begin(); it != timedHalts_.end();) {
    if (t < it->second) {
      sooner(it->second);
      ++it;
      continue;
    }
    queue({"halt_end", std::chrono::system_clock::now(), it->first,
           "Sending " + it->first + " to the exchange has resumed", {}});
    // Erasing returns the next iterator, which keeps the loop valid while it removes entries.
    it = timedHalts_.erase(it);
  }
  return next;
}

void Notifier::run() {
  std::unique_lock lk(mu_);
  for (;;) {
    if (stopped_) return;
    const auto next = fireTimers(Clock::now());
    if (queue_.empty()) {
      // When finishing with an empty queue, the thread tells Finish and waits for stopped_ instead
      // of sleeping on timers.
      if (finishing_) {
        cv_.notify_all();  // Finish waits for the empty queue
        cv_.wait(lk, [&] { return stopped_; });
        return;
      }
      // With a timer pending, sleeps only until it falls due; otherwise until something notifies
      // cv_.
      if (next)
        cv_.wait_until(lk, *next);
      else
        cv_.wait(lk);
      continue;
    }
    Event e = std::move(queue_.front());
    queue_.pop_front();
    sending_ = true;
    // Unlocked while posting, so callers on other threads can queue during a slow POST.
    lk.unlock();
    deliver(e);
    lk.lock();
    sending_ = false;
    // The warning is logged after unlocking, so the logger is never called under mu_.
    if (std::string warning = reportDue(); !warning.empty()) {
      lk.unlock();
      logger::WarningFmt("%s", warning);
      lk.lock();
    }
    // Wakes Finish, which waits for an empty queue and sending_ false.
    cv_.notify_all();
  }
}

void Notifier::deliver(const Event& event) {
  const std::string body = Payload(event, options_.run, options_.format, options_.chatId);
  // With retryWait 1 s and 3 attempts: post, wait 1 s, post, wait 2 s, post. An answer such as 404
  // stops after the first post.
  auto wait = options_.retryWait;
  PostResult r;
  for (int attempt = 1;; ++attempt) {
    r = transport_->Post(body, Clock::now() + options_.timeout);
    if (!r.err) {
      std::lock_guard lk(mu_);
      ++counts_.sent;
      return;
    }
    if (!r.Retryable() || attempt >= options_.attempts) break;
    std::unique_lock lk(mu_);
    if (cv_.wait_for(lk, wait, [&] { return stopped_; })) break;
    wait *= 2;
  }
  std::string warning;
  {
    std::lock_guard lk(mu_);
    ++counts_.failed;
    // A failure at the stop is counted but not warned about here; Finish's summary includes it.
    if (stopped_) return;  // given up at the stop: said by Finish
    ++failedSinceLog_;
    lastFailure_ = r.err.Text();
    warning = reportDue();
  }
  if (!warning.empty()) logger::WarningFmt("%s", warning);
}

std::string Notifier::reportDue() {
  if (failedSinceLog_ == 0 && droppedSinceLog_ == 0) return {};
  const auto t = now();
  if (lastLog_ && t - *lastLog_ < options_.logEvery) return {};
  lastLog_ = t;
  std::string text;
  if (failedSinceLog_)
    text = logger::Sprintf("Notification to %s not delivered: %s (%d not delivered since the last such warning)",
                           options_.shownAddress, lastFailure_, failedSinceLog_);
  if (droppedSinceLog_)
    text += logger::Sprintf("%s%d notifications dropped: the queue of %d was full", text.empty() ? "" : "; ",
                            droppedSinceLog_, options_.queueLimit);
  // Reset only when a warning is returned, so suppressed failures and drops are counted in the
  // next one.
  failedSinceLog_ = droppedSinceLog_ = 0;
  return text;
}

}  // namespace notify
