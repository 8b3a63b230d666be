#pragma once
// The coloured console form of log lines.
#include <memory>
#include <string>
#include <string_view>

#include "logger/logger.h"

namespace logger {

// The text wrapped in the colour of the level word (case-insensitive), or unchanged.
std::string OutputLevelColor(std::string_view level, std::string_view text);

// Turns one JSON log line into its console line (with the trailing newline).
// The caller is shown relative to cwd when cwd is not empty. noColor leaves out the
// console's own colours; level colours and colours inside messages stay.
utils::Result<std::string> FormatConsoleLine(std::string_view jsonLine, bool noColor, std::string_view cwd);

// Prints each line in its console form to another writer with one write. Holds no state that
// changes, so it is as safe for concurrent writes as the writer it prints to.
class ConsoleWriter : public Writer {
 public:
  ConsoleWriter(std::shared_ptr<Writer> out, bool noColor) : out_(std::move(out)), noColor_(noColor) {}
  utils::Error Write(std::string_view line) override;

 private:
  std::shared_ptr<Writer> out_;
  bool noColor_;
};

// A console writer on the standard output; NO_COLOR (non-empty) turns its own colours off.
std::shared_ptr<Writer> NewConsoleWriter();

}  // namespace logger
