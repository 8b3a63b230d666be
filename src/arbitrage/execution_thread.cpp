/*
 * Runs posted tasks one at a time, in posting order, on the single worker thread the constructor
 * starts. Post queues under mu_ and wakes it. Stop sets stopping_, and the worker returns only
 * once the queue is empty.
 */
#include "arbitrage/execution_thread.h"

namespace arbitrage {

ExecutionThread::ExecutionThread() {
  thread_ = std::thread([this] {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and everything posted has run
      std::function<void()> task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  });
}

ExecutionThread::~ExecutionThread() { Stop(); }

bool ExecutionThread::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> guard(mu_);
    if (stopping_) return false;
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
  return true;
}

void ExecutionThread::Stop() {
  {
    std::lock_guard<std::mutex> guard(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Join is skipped when Stop runs on the worker itself, for example from a task, because a thread
  // cannot join itself.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace arbitrage
