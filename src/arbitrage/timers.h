#pragma once
// One service for the delayed tasks of every triangle (the end of a cooldown), in place
// of a sleeping thread per task.
//
// It runs in one of two ways:
// - on its own thread (NewTimerThread): a task runs on that thread once its delay has
//   passed on the steady clock. The thread starts with the first task and is joined by
//   Stop() or by the destructor.
// - on a clock the caller drives (NewManualTimers): nothing runs by itself; AdvanceTo(t)
//   runs, on the caller's thread, every task due at or before t. The replay drives it with
//   the receive times of a recording, so that a 10 s cooldown lasts 10 s of recording time
//   however fast the recording is read.
// Either way tasks run one at a time, in the order of their due times (tasks due at the
// same time in the order they were added).
//
// Locks: one mutex guards the queue and the clock; it is never held while a task runs,
// so a task may add tasks. Every operation is safe from any thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <stop_token>
#include <thread>
#include <vector>

namespace arbitrage {

class TimerService {
 public:
  using Task = std::function<void()>;
  using Nanos = std::chrono::nanoseconds;

  // threaded: the first way above, else the second with its clock at start.
  TimerService(bool threaded, Nanos start);
  // Stop().
  ~TimerService();
  TimerService(const TimerService&) = delete;
  TimerService& operator=(const TimerService&) = delete;

  // Runs task once delay has passed on this service's clock. Dropped after Stop().
  void After(Nanos delay, Task task);
  // This service's clock: the steady clock's time since its epoch, or the driven time.
  Nanos Now() const;
  // Driven clock only (ignored on a threaded service): runs every task due at or before t,
  // including tasks those tasks add, each with the clock at its own due time, then moves
  // the clock to t. The clock never goes backwards.
  void AdvanceTo(Nanos t);
  // How many tasks wait.
  size_t Pending() const;
  // Drops every waiting task, lets a running one finish and joins the thread (unless
  // called from a task). Idempotent; later After() calls are dropped. The service must
  // not be destroyed by one of its own tasks.
  void Stop();

 private:
  struct Entry {
    Nanos due;
    uint64_t seq;  // ties keep the order of adding
    Task task;
    bool operator>(const Entry& o) const { return due != o.due ? due > o.due : seq > o.seq; }
  };
  // Now (under mu_) plus delay.
  Nanos dueAfter(Nanos delay) const;
  // Takes the earliest task due at or before t out of the queue; false when there is none.
  bool popDue(Nanos t, Task& out);
  void run(std::stop_token stop);

  const bool threaded_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue_;
  uint64_t nextSeq_ = 0;
  Nanos now_;  // the driven clock
  bool stopped_ = false;
  std::jthread thread_;  // started by the first After() of a threaded service
};

// A service on its own thread and the steady clock.
std::shared_ptr<TimerService> NewTimerThread();
// A service on a clock the caller drives, starting at start.
std::shared_ptr<TimerService> NewManualTimers(TimerService::Nanos start);

// The process-wide threaded service, for triangles that belong to no order book's service
// (made outside FindTriangles). Never destroyed.
TimerService& DefaultTimers();

}  // namespace arbitrage
