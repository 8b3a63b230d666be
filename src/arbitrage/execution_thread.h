#pragma once
// The thread a live triangle's orders run on (all but leg A's, which the deciding thread writes
// and this one reads the answer to), so that no stream thread waits on the network:
// prices keep flowing into the order book while the legs, their look-ups and a reversal run
// here. The execution slot lets one triangle execute at a time, so tasks rarely queue; they run
// in the order posted.
//
// Threads and locks: Post and Stop may be called from any thread; mu_ guards the queue and
// stopping_. A task runs without the lock.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace arbitrage {

class ExecutionThread {
 public:
  ExecutionThread();
  ~ExecutionThread();  // Stop
  ExecutionThread(const ExecutionThread&) = delete;
  ExecutionThread& operator=(const ExecutionThread&) = delete;

  // Queues the task. false (the task is not run, not even destroyed late) once Stop began.
  bool Post(std::function<void()> task);
  // Runs what was posted before, then ends the thread. Idempotent.
  void Stop();

 private:
  std::mutex mu_;  // guards queue_ and stopping_
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace arbitrage
