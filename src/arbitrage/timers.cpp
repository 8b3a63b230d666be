// The timer service for triangle cooldowns.
#include "arbitrage/timers.h"

namespace arbitrage {

namespace {
TimerService::Nanos steadyNow() {
  return std::chrono::duration_cast<TimerService::Nanos>(std::chrono::steady_clock::now().time_since_epoch());
}
}  // namespace

TimerService::TimerService(bool threaded, Nanos start) : threaded_(threaded), now_(start) {}

TimerService::~TimerService() { Stop(); }

void TimerService::After(Nanos delay, Task task) {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    queue_.push(Entry{dueAfter(delay), nextSeq_++, std::move(task)});
    if (threaded_ && !thread_.joinable()) {
      thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    }
  }
  cv_.notify_all();
}

TimerService::Nanos TimerService::Now() const {
  if (threaded_) return steadyNow();
  std::lock_guard lock(mu_);
  return now_;
}

TimerService::Nanos TimerService::dueAfter(Nanos delay) const { return (threaded_ ? steadyNow() : now_) + delay; }

bool TimerService::popDue(Nanos t, Task& out) {
  std::lock_guard lock(mu_);
  if (stopped_ || queue_.empty() || queue_.top().due > t) return false;
  // A driven clock reads the task's own time while it runs.
  if (!threaded_ && queue_.top().due > now_) now_ = queue_.top().due;
  // priority_queue::top() is const: move the task out through a const_cast of our own entry.
  out = std::move(const_cast<Entry&>(queue_.top()).task);
  queue_.pop();
  return true;
}

void TimerService::AdvanceTo(Nanos t) {
  if (threaded_) return;
  Task task;
  while (popDue(t, task)) {
    task();
    task = nullptr;
  }
  std::lock_guard lock(mu_);
  if (t > now_) now_ = t;
}

size_t TimerService::Pending() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

void TimerService::run(std::stop_token stop) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (stop.stop_requested() || stopped_) return;
    if (queue_.empty()) {
      cv_.wait(lock, stop, [&] { return stopped_ || !queue_.empty(); });
      continue;
    }
    const Nanos due = queue_.top().due;
    if (due > steadyNow()) {
      const std::chrono::steady_clock::time_point at(std::chrono::duration_cast<std::chrono::steady_clock::duration>(due));
      // Wakes early for a new earlier task or a stop; the loop looks again.
      cv_.wait_until(lock, stop, at, [&] { return stopped_ || (!queue_.empty() && queue_.top().due < due); });
      continue;
    }
    Task task = std::move(const_cast<Entry&>(queue_.top()).task);
    queue_.pop();
    lock.unlock();
    task();
    task = nullptr;  // whatever the task held goes before the lock is taken again
    lock.lock();
  }
}

void TimerService::Stop() {
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> dropped;
  std::jthread thread;  // taken under the lock: of two Stop calls, one joins
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    dropped.swap(queue_);
    thread = std::move(thread_);
  }
  cv_.notify_all();
  if (thread.joinable()) {
    thread.request_stop();
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();  // called from a task: the thread ends when the task returns
    } else {
      thread.join();
    }
  }
  // dropped goes here, outside the lock: a task's captures may end objects that stop timers.
}

std::shared_ptr<TimerService> NewTimerThread() { return std::make_shared<TimerService>(true, TimerService::Nanos(0)); }

std::shared_ptr<TimerService> NewManualTimers(TimerService::Nanos start) {
  return std::make_shared<TimerService>(false, start);
}

TimerService& DefaultTimers() {
  static TimerService* timers = new TimerService(true, TimerService::Nanos(0));
  return *timers;
}

}  // namespace arbitrage
