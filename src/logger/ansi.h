#pragma once
// Removal of JSON-escaped colour sequences (\u001b[..m) from log lines.
#include <memory>
#include <string>
#include <string_view>

#include "logger/logger.h"

namespace logger {

// Returns line without any \u001b followed by one or more of '[' or digits and then 'm'.
// Escaped backslashes ("\\") are skipped as a pair, so a literal backslash in a text
// is never taken for the start of a sequence.
std::string StripANSI(std::string_view line);

// Wraps another writer and passes it each line without colour sequences. Holds no state that
// changes, so it is as safe for concurrent writes as the writer it wraps.
class ANSIStripper : public Writer {
 public:
  explicit ANSIStripper(std::shared_ptr<Writer> writer) : writer_(std::move(writer)) {}

  // Returns the length of the line passed in, or 0 and the wrapped writer's error.
  utils::Result<size_t> WriteCount(std::string_view line);
  utils::Error Write(std::string_view line) override { return WriteCount(line).err; }

 private:
  std::shared_ptr<Writer> writer_;
};

}  // namespace logger
