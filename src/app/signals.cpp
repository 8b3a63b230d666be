#include "app/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <thread>
#include <vector>

#include "app/state.h"
#include "client/client.h"

namespace {

constexpr int kCaught[] = {SIGINT, SIGTERM, SIGHUP};

int g_pipe[2] = {-1, -1};  // written by the handler, read by the watcher; never closed

void OnSignal(int signal) {
  int saved = errno;
  char b = static_cast<char>(signal);
  [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &b, 1);
  errno = saved;
}

std::atomic<bool> g_stopRequested{false};

}  // namespace

// The process's catchers and its watcher thread. Lock rules: mu guards every member; it is held
// while a callback runs.
struct SignalWatch {
  std::mutex mu;
  std::vector<SignalCatcher*> catchers;  // the newest last
  struct sigaction old[std::size(kCaught)] {};
  bool started = false;

  static SignalWatch& Get() {
    static SignalWatch* watch = new SignalWatch;  // never destroyed: the watcher may outlive main
    return *watch;
  }

  void Run() {
    for (;;) {
      char b = 0;
      ssize_t n = ::read(g_pipe[0], &b, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      std::lock_guard lock(mu);
      if (catchers.empty()) continue;  // came in as the last catcher went
      SignalCatcher* c = catchers.back();
      c->onSignal_(static_cast<unsigned char>(b), ++c->count_);
    }
  }

  void Push(SignalCatcher* c) {
    std::lock_guard lock(mu);
    if (!started) {
      if (::pipe2(g_pipe, O_CLOEXEC) != 0) return;
      started = true;
      std::thread([this] { Run(); }).detach();
    }
    if (catchers.empty()) {
      struct sigaction sa {};
      sa.sa_handler = OnSignal;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESTART;
      for (size_t i = 0; i < std::size(kCaught); ++i) ::sigaction(kCaught[i], &sa, &old[i]);
    }
    catchers.push_back(c);
  }

  void Remove(SignalCatcher* c) {
    std::lock_guard lock(mu);
    std::erase(catchers, c);
    if (catchers.empty() && started)
      for (size_t i = 0; i < std::size(kCaught); ++i) ::sigaction(kCaught[i], &old[i], nullptr);
  }
};

SignalCatcher::SignalCatcher(std::function<void(int, int)> onSignal) : onSignal_(std::move(onSignal)) {
  SignalWatch::Get().Push(this);
}

SignalCatcher::~SignalCatcher() { SignalWatch::Get().Remove(this); }

void IgnoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

bool StopRequested() { return g_stopRequested.load(); }

StartupSignals::StartupSignals() : catcher_([this](int, int count) { onSignal(count); }) {}

void StartupSignals::onSignal(int count) {
  if (count > 1) ExitAtOnce();  // a second signal: no more waiting
  g_stopRequested.store(true);
  std::lock_guard lock(mu_);
  if (client_) client_->Cancel();
}

void StartupSignals::CancelOnStop(std::shared_ptr<client::Client> c) {
  std::lock_guard lock(mu_);
  client_ = std::move(c);
  if (client_ && g_stopRequested.load()) client_->Cancel();
}

void ExitAtOnce() {
  if (SimTradeLogger) SimTradeLogger->Close();
  std::_Exit(0);
}
