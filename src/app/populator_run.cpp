#include "app/populator_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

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

utils::Error RunPopulator() {
  const std::string path = FindPopulator();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return utils::Error("fork/exec " + path + ": " + std::strerror(rc));

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return utils::Error(std::string("wait: ") + std::strerror(errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) return utils::Error("exit status " + std::to_string(WEXITSTATUS(status)));
  if (WIFSIGNALED(status)) return utils::Error(std::string("signal: ") + ::strsignal(WTERMSIG(status)));
  return utils::Error("populator ended abnormally");
}
