#include "app/populator_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstring>
#include <filesystem>

#include "app/signals.h"

extern char** environ;

namespace {

std::string OwnDirectory() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return {};
  buf[n] = '\0';
  return std::filesystem::path(buf).parent_path().string();
}

}  // namespace

std::string FindPopulator() {
  const std::string relative = "scripts/populator";
  struct stat st {};
  if (::stat(relative.c_str(), &st) == 0) return relative;
  std::string dir = OwnDirectory();
  if (!dir.empty()) {
    std::string beside = dir + "/populator";
    if (::stat(beside.c_str(), &st) == 0) return beside;
  }
  return relative;  // absent: starting it reports the error
}

utils::Error RunPopulator(bool* interrupted) {
  const std::string path = FindPopulator();

  // Caught from before the start, so that no signal can end the bot and leave the
  // populator behind. A signal that comes before the child exists is passed on once it does.
  std::atomic<pid_t> child{0};
  std::atomic<int> pending{0};
  std::atomic<bool> signalled{false};
  SignalCatcher catcher([&](int signal, int) {
    signalled = true;
    pending = signal;
    if (pid_t pid = child.load(); pid > 0 && pending.exchange(0) != 0) ::kill(pid, signal);
  });

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // The bot ignores SIGPIPE (IgnoreBrokenPipes); the populator gets its usual effect back.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    if (interrupted) *interrupted = signalled.load();
    return utils::Error("fork/exec " + path + ": " + std::strerror(rc));
  }
  child = pid;
  if (int signal = pending.exchange(0); signal != 0) ::kill(pid, signal);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return utils::Error(std::string("wait: ") + std::strerror(errno));
  }
  child = 0;  // reaped: nothing more is passed on
  if (interrupted) *interrupted = signalled.load();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) return utils::Error("exit status " + std::to_string(WEXITSTATUS(status)));
  if (WIFSIGNALED(status)) return utils::Error(std::string("signal: ") + ::strsignal(WTERMSIG(status)));
  return utils::Error("populator ended abnormally");
}
