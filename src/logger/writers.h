#pragma once
// Plain writers: a file descriptor (standard error, standard output) and a fan-out.
#include <memory>
#include <vector>

#include "logger/logger.h"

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

 private:
  std::vector<std::shared_ptr<Writer>> writers_;
};

// Writes all of data to fd, retrying short writes and interrupted calls. On an error,
// *written (when given) holds how many bytes did reach fd before it.
utils::Error WriteAll(int fd, std::string_view data, size_t* written = nullptr);

}  // namespace logger
