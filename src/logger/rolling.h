#pragma once
// The size-rotating log file.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "logger/logger.h"

namespace logger {

inline constexpr int64_t kDefaultMaxFileSize = 10 * 1024 * 1024;
inline constexpr int kDefaultMaxBackups = 5;
inline constexpr int kDefaultMaxAgeDays = 30;

// Appends lines to one file, moving it aside as NAME-YYYY-MM-DDTHH-MM-SS.mmm.EXT (local time)
// when the next line would make it larger than maxSize. A background task keeps the
// maxBackups newest old files and removes those older than maxAgeDays.
//
// A line is written whole or not at all: when a write fails part-way (a full disk), the part
// that was written is cut off again, so the file always ends with a whole line and the next
// line starts clean. Should the cut fail as well, the next line (or, at a rotation, the old
// file) first ends the broken one with a newline.
//
// Lock rules: mu_ serialises Write and guards the open file (fd_, size_) and the names, which
// are fixed at the first open. cleanMu_ guards the clean-up flags and the start of the cleaner
// task; Write takes it (through requestCleanup) while holding mu_, never the other way round.
// The cleaner reads the names without mu_: they are set before it is first asked to run and
// never change afterwards.
class RollingFile : public Writer {
 public:
  explicit RollingFile(std::string path, int64_t maxSize = kDefaultMaxFileSize, int maxBackups = kDefaultMaxBackups,
                       int maxAgeDays = kDefaultMaxAgeDays);
  ~RollingFile() override;
  RollingFile(const RollingFile&) = delete;
  RollingFile& operator=(const RollingFile&) = delete;

  // Errors: the rotation texts ("can't open new logfile: ..." and the like), or
  // "write <path>: <reason>" when the line could not be written.
  utils::Error Write(std::string_view line) override;
  // Syncs and closes the file after the line being written; later lines are dropped.
  void Close() override;

  // Opens the file now rather than at the first write (rotating it first when it is already
  // full), so that a file that cannot be written is known before anything is logged.
  utils::Error Open();

  // Blocks until no clean-up of old files is pending or running.
  void WaitForCleanup();

 private:
  utils::Error openExistingOrNew(size_t lineLen);
  utils::Error openNew();
  utils::Error rotate();
  utils::Error appendLine(std::string_view line);
  std::string backupName() const;
  void requestCleanup();
  void cleanupLoop(std::stop_token stop);
  void cleanup();

  // Set at the first open, under mu_; read-only afterwards.
  std::string path_;  // made absolute at first open
  std::string dir_;
  std::string prefix_;  // file name without extension, followed by '-'
  std::string ext_;
  const int64_t maxSize_;
  const int maxBackups_;
  const int maxAgeDays_;

  std::mutex mu_;  // serialises writes; guards fd_, size_, closed_ and brokenLine_
  int fd_ = -1;
  int64_t size_ = 0;
  bool closed_ = false;  // Close was called
  bool brokenLine_ = false;  // the file ends with part of a line that could not be cut off

  std::mutex cleanMu_;  // guards the two flags and the start of cleaner_
  std::condition_variable_any cleanCv_;
  bool cleanPending_ = false;
  bool cleanRunning_ = false;
  std::jthread cleaner_;  // last: stopped and joined before the rest is destroyed
};

// The log file log/<name>.log in the working directory, with colour sequences removed. The file
// is opened at once; its error (the directory cannot be made, the file cannot be opened) comes
// back instead of the writer.
utils::Result<std::shared_ptr<Writer>> NewRollingFile(std::string_view name, int64_t maxSize = kDefaultMaxFileSize);

}  // namespace logger
