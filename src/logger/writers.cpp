// File-descriptor and fan-out writers.
#include "logger/writers.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace logger {

utils::Error WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return utils::Error(std::strerror(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

utils::Error FdWriter::Write(std::string_view line) { return WriteAll(fd_, line); }

utils::Error FanOutWriter::Write(std::string_view line) {
  for (const auto& w : writers_) {
    if (auto err = w->Write(line)) return err;
  }
  return {};
}

}  // namespace logger
