#pragma once
// Catches SIGINT and SIGTERM while alive and reports each to a callback on a watcher
// thread (the signal handler itself only writes a byte to a pipe). Before it exists and
// after it is gone, both signals have their usual effect.
//
// Threads and locks: one catcher at a time (the pipe is process-wide). The callback runs on
// the watcher thread and must take whatever lock guards what it touches; the destructor stops
// and joins the watcher, so no callback runs after it.
#include <csignal>
#include <functional>
#include <thread>

class SignalCatcher {
 public:
  explicit SignalCatcher(std::function<void()> onSignal);
  ~SignalCatcher();
  SignalCatcher(const SignalCatcher&) = delete;
  SignalCatcher& operator=(const SignalCatcher&) = delete;

 private:
  std::function<void()> onSignal_;
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
  std::thread watcher_;
};
