#include "app/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "app/state.h"

namespace {

int g_pipe[2] = {-1, -1};

// The byte written for a caught signal is its number; this one (not a signal we catch)
// tells the watcher to end.
constexpr char kQuit = 'q';

void OnSignal(int signal) {
  int saved = errno;
  char b = static_cast<char>(signal);
  [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &b, 1);
  errno = saved;
}

}  // namespace

SignalCatcher::SignalCatcher(std::function<void(int, int)> onSignal) : onSignal_(std::move(onSignal)) {
  if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC) != 0) return;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, &oldInt_);
  ::sigaction(SIGTERM, &sa, &oldTerm_);
  watcher_ = std::thread([this] {
    int count = 0;
    for (;;) {
      char b = 0;
      ssize_t n = ::read(g_pipe[0], &b, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || b == kQuit) return;
      onSignal_(static_cast<unsigned char>(b), ++count);
    }
  });
}

SignalCatcher::~SignalCatcher() {
  if (!watcher_.joinable()) return;
  ::sigaction(SIGINT, &oldInt_, nullptr);
  ::sigaction(SIGTERM, &oldTerm_, nullptr);
  char b = kQuit;
  [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &b, 1);
  watcher_.join();
}

void ExitAtOnce() {
  if (SimTradeLogger) SimTradeLogger->Close();
  std::_Exit(0);
}
