// File-descriptor and fan-out writers.
#include "logger/writers.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace logger {

utils::Error WriteAll(int fd, std::string_view data, size_t* written) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      // An interrupted call is retried from the same offset.
      if (errno == EINTR) continue;
      if (written) *written = done;
      return utils::Error(std::strerror(errno));
    }
    done += static_cast<size_t>(n);
  }
  if (written) *written = done;
  return {};
}

utils::Error FdWriter::Write(std::string_view line) { return WriteAll(fd_, line); }

utils::Error FanOutWriter::Write(std::string_view line) {
  for (const auto& w : writers_) {
    // A failure stops the writers after it; a DroppingWriter never fails, so one placed first
    // cannot keep the line from the writers that follow.
    if (auto err = w->Write(line)) return err;
  }
  return {};
}

void FanOutWriter::ReportLosses() {
  for (const auto& w : writers_) w->ReportLosses();
}

utils::Error DroppingWriter::Write(std::string_view line) {
  if (auto err = out_->Write(line))
    report_->Lost(err);
  else
    report_->Written();
  // Always returns no error, since the loss goes only to the report.
  return {};
}

}  // namespace logger
