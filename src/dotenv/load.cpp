// Loading a .env file into the process environment.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include "dotenv/dotenv.h"

namespace dotenv {
namespace {

utils::Result<std::string> ReadFile(const std::string& path) {
  // O_CLOEXEC keeps the descriptor from passing to a program the process later starts with exec.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return utils::Fail<std::string>("open " + path + ": " + std::strerror(errno));
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A read interrupted by a signal is retried rather than failing the load.
      if (errno == EINTR) continue;
      // errno is saved first because close may overwrite it before the message is built.
      int e = errno;
      ::close(fd);
      return utils::Fail<std::string>("read " + path + ": " + std::strerror(e));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return utils::Ok(std::move(text));
}

}  // namespace

utils::Error Load(const std::string& path, Entries* out) {
  if (out) out->clear();
  auto [text, readErr] = ReadFile(path);
  if (readErr) return readErr;
  auto [entries, parseErr] = Parse(text);
  // The path is prefixed here, so the error reads "path: line N: problem".
  if (parseErr) return utils::Error(path + ": " + parseErr.Text());

  // Variables set before loading keep their values, whichever line of the file names them.
  std::unordered_set<std::string> preset;
  // All preset keys are collected before any setenv. Otherwise a key set from an earlier line
  // would count as preset at its later repeat, and the first line would win instead of the last.
  for (const auto& [key, value] : entries) {
    if (std::getenv(key.c_str()) != nullptr) preset.insert(key);
  }
  for (const auto& [key, value] : entries) {
    if (preset.count(key)) continue;
    // A failure here stops the load partway through: keys already set stay in the environment, and
    // *out stays empty.
    if (::setenv(key.c_str(), value.c_str(), 1) != 0) {
      return utils::Error(path + ": setting " + key + ": " + std::strerror(errno));
    }
  }
  if (out) *out = std::move(entries);
  return utils::Error();
}

}  // namespace dotenv
