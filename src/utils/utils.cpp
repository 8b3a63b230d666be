// File helpers: ReadLines and GetRoot.
#include "utils/utils.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/home.h"

namespace utils {

// Reads 16 KiB at a time and passes each chunk to one LineSplitter, so a line may span reads. End
// of file flushes a last line without a newline. A read error or an over-long line stops the loop;
// out.value keeps the lines finished so far beside the error.
Result<std::vector<std::string>> ReadLines(const std::string& path) {
  Result<std::vector<std::string>> out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out.err = Error("open " + path + ": " + std::strerror(errno));
    return out;
  }
  LineSplitter splitter;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A read cut short by a signal before any data is simply retried, not reported.
      if (errno == EINTR) continue;
      out.err = Error("read " + path + ": " + std::strerror(errno));
      break;
    }
    if (n == 0) {
      splitter.Finish(out.value);
      break;
    }
    if (!splitter.Feed(std::string_view(buf, static_cast<size_t>(n)), out.value)) {
      out.err = Error("read " + path + ": line too long (65536 bytes or more)");
      break;
    }
  }
  ::close(fd);
  return out;
}

// Scans each chunk for newlines with memchr. Text after the last newline stays in line_ and is
// joined to the start of the next chunk.
bool LineSplitter::Feed(std::string_view chunk, std::vector<std::string>& lines) {
  const char* p = chunk.data();
  const char* const stop = chunk.data() + chunk.size();
  while (p < stop) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(stop - p)));
    const char* end = nl ? nl : stop;
    line_.append(p, static_cast<size_t>(end - p));
    // The newline (when there is one) counts toward the limit.
    if (line_.size() + (nl ? 1 : 0) > kMaxLineBytes) return false;
    if (!nl) break;
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    lines.push_back(std::move(line_));
    // line_ was moved from, so it is cleared to start the next line from a known empty state.
    line_.clear();
    p = nl + 1;
  }
  return true;
}

void LineSplitter::Finish(std::vector<std::string>& lines) {
  // Empty when the text was empty or ended with a newline, so no empty last line is added.
  if (line_.empty()) return;
  if (line_.back() == '\r') line_.pop_back();
  lines.push_back(std::move(line_));
  line_.clear();
}

std::string GetRoot() {
  // An empty VELMORA_ROOT counts as unset.
  if (const char* root = std::getenv("VELMORA_ROOT"); root != nullptr && *root != '\0') return root;
  return DataDirectory();
}

}  // namespace utils
