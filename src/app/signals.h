#pragma once
// Catches SIGINT and SIGTERM while alive and reports each to a callback on a watcher
// thread, with the signal's number and how many have been caught so far (the signal
// handler itself only writes a byte to a pipe). Before it exists and after it is gone,
// both signals have their usual effect.
//
// Threads and locks: one catcher at a time (the pipe is process-wide). The callback runs on
// the watcher thread and must take whatever lock guards what it touches; the destructor stops
// and joins the watcher, so no callback runs after it.
#include <csignal>
#include <functional>
#include <thread>

class SignalCatcher {
 public:
  // onSignal(signal, count): count is 1 for the first signal caught by this catcher.
  explicit SignalCatcher(std::function<void(int signal, int count)> onSignal);
  ~SignalCatcher();
  SignalCatcher(const SignalCatcher&) = delete;
  SignalCatcher& operator=(const SignalCatcher&) = delete;

 private:
  std::function<void(int, int)> onSignal_;
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
  std::thread watcher_;
};

// Ends the process at once with status 0, after closing the trade journal so that no
// record is left half written. Nothing else is waited for (no stream, no request).
[[noreturn]] void ExitAtOnce();
