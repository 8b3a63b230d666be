#pragma once
// Plain writers: a file descriptor (standard error, standard output), a fan-out, and one that
// drops what it cannot write.
#include <memory>
#include <vector>

#include "logger/logger.h"
#include "logger/loss.h"

namespace logger {

// Writes each line with one write call (repeated only for the rest of a short write) on a file
// descriptor it does not own. No lock: the one call keeps a line whole (on a pipe, up to
// PIPE_BUF bytes; longer lines from several threads at once may interleave there).
class FdWriter : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  utils::Error Write(std::string_view line) override;

 private:
  int fd_;
};

// Hands each line to its writers in order; stops at the first that fails and returns its error.
// Holds no lock: the list is fixed at construction and each writer serialises itself.
class FanOutWriter : public Writer {
 public:
  explicit FanOutWriter(std::vector<std::shared_ptr<Writer>> writers) : writers_(std::move(writers)) {}
  utils::Error Write(std::string_view line) override;
  void ReportLosses() override;

 private:
  std::vector<std::shared_ptr<Writer>> writers_;
};

// Hands each line to another writer and never fails: a line that writer cannot take (a console
// on a pipe nobody reads any more) is dropped, and its report says so on standard error at most
// once a second with the number of lines dropped. For a destination whose failure must keep the
// line from no other (the console before the log file). Thread-safe as the writer it wraps.
class DroppingWriter : public Writer {
 public:
  DroppingWriter(std::shared_ptr<Writer> out, std::unique_ptr<LossReport> report)
      : out_(std::move(out)), report_(std::move(report)) {}
  utils::Error Write(std::string_view line) override;
  void ReportLosses() override { report_->Flush(); }

 private:
  std::shared_ptr<Writer> out_;
  std::unique_ptr<LossReport> report_;
};

// Writes all of data to fd, retrying short writes and interrupted calls. On an error,
// *written (when given) holds how many bytes did reach fd before it.
utils::Error WriteAll(int fd, std::string_view data, size_t* written = nullptr);

}  // namespace logger
