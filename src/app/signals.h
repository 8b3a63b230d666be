#pragma once
// Signals of the bot: SIGINT, SIGTERM and SIGHUP stop it in order, SIGPIPE is ignored.
//
// SignalCatcher catches SIGINT, SIGTERM and SIGHUP while alive and reports each to a callback
// on the process's one watcher thread, with the signal's number and how many this catcher has
// caught so far (the signal handler itself only writes a byte to a pipe). Catchers nest: the
// newest one alive gets every signal; once it is gone the one before it gets them again.
// Before the first exists and after the last is gone, the three signals have their usual effect.
//
// Threads and locks: catchers may be created and destroyed on any thread, the newest first. A
// process-wide mutex guards the list of catchers and is held while a callback runs, so no
// callback runs once its catcher's destructor has returned; a callback must therefore never
// create or destroy a catcher, and must take whatever lock guards what it touches. The watcher
// thread starts with the first catcher and lives as long as the process (blocked on the pipe).
#include <csignal>
#include <functional>
#include <memory>
#include <mutex>

namespace client {
class Client;
}

class SignalCatcher {
 public:
  // onSignal(signal, count): count is 1 for the first signal caught by this catcher.
  explicit SignalCatcher(std::function<void(int signal, int count)> onSignal);
  ~SignalCatcher();
  SignalCatcher(const SignalCatcher&) = delete;
  SignalCatcher& operator=(const SignalCatcher&) = delete;

 private:
  friend struct SignalWatch;
  std::function<void(int, int)> onSignal_;
  int count_ = 0;  // signals caught so far (guarded by the process-wide mutex)
};

// SIGPIPE ignored for the whole process: a write to a pipe nobody reads (the console piped
// into a program that has ended) fails with EPIPE instead of ending the bot. Programs the bot
// starts get the usual SIGPIPE back (see RunPopulator).
void IgnoreBrokenPipes();

// Whether a stop was asked for while no mode caught signals (see StartupSignals).
bool StopRequested();

// Catches the three signals for the whole run, beneath the catchers of the populator and of the
// mode (which nest on top of it). The first signal it gets marks the run stopped
// (StopRequested) and cancels the requests of the client given to CancelOnStop that are not on
// its order connection (client::Client::Cancel), so that a start-up step waiting on the exchange
// ends at once; the run then ends with its closing lines. A second one ends the process at once
// (ExitAtOnce).
//
// Lock rules: mu_ guards client_; taken by CancelOnStop and by the watcher.
class StartupSignals {
 public:
  StartupSignals();
  // From now on a stop cancels c's requests (at once when one was already asked for).
  void CancelOnStop(std::shared_ptr<client::Client> c);

 private:
  void onSignal(int count);

  std::mutex mu_;
  std::shared_ptr<client::Client> client_;
  SignalCatcher catcher_;  // last: destroyed first, so no callback sees the rest gone
};

// Ends the process at once with status 0, after closing the trade journal so that no
// record is left half written. Nothing else is waited for (no stream, no request).
[[noreturn]] void ExitAtOnce();
