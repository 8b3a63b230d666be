// File helpers: ReadLines and GetRoot.
#include "utils/utils.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifndef VELMORA_SOURCE_ROOT
#error "VELMORA_SOURCE_ROOT must be defined by the build"
#endif

namespace utils {

Result<std::vector<std::string>> ReadLines(const std::string& path) {
  Result<std::vector<std::string>> out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out.err = Error("open " + path + ": " + std::strerror(errno));
    return out;
  }
  std::string line;  // the current line so far, without its newline
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.err = Error("read " + path + ": " + std::strerror(errno));
      break;
    }
    if (n == 0) {
      if (!line.empty()) {
        if (line.back() == '\r') line.pop_back();
        out.value.push_back(std::move(line));
      }
      break;
    }
    bool tooLong = false;
    for (const char* p = buf; p < buf + n;) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(buf + n - p)));
      const char* end = nl ? nl : buf + n;
      line.append(p, static_cast<size_t>(end - p));
      // The newline (when there is one) counts toward the limit.
      if (line.size() + (nl ? 1 : 0) > kMaxLineBytes) {
        tooLong = true;
        break;
      }
      if (!nl) break;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      out.value.push_back(std::move(line));
      line.clear();
      p = nl + 1;
    }
    if (tooLong) {
      out.err = Error("read " + path + ": line too long (65536 bytes or more)");
      break;
    }
  }
  ::close(fd);
  return out;
}

std::string GetRoot() {
  if (const char* root = std::getenv("VELMORA_ROOT"); root != nullptr && *root != '\0') return root;
  return VELMORA_SOURCE_ROOT;
}

}  // namespace utils
