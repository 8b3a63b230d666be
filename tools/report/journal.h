#pragma once
// Reading the trade journal: log/simulated-trades.log and its rotated files
// (simulated-trades-YYYY-MM-DDTHH-MM-SS.mmm.log), oldest first, into records.
// A line that is not one of the journal's records is counted and kept as a sample
// (file, line number, why), never fatal.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace report {

enum class Mode { Triangle, Grid, Normal };
enum class Kind { Executed, Opened, Closed };

struct Record {
  Mode mode = Mode::Triangle;
  Kind kind = Kind::Executed;
  int64_t timeNs = 0;   // the record's "time" (Unix ns)
  int64_t eventNs = 0;  // entry_time / closing_time of a normal-mode record, else timeNs
  std::string key;      // the triangle's text form, or the symbol
  double profit = 0;    // the triangle's profit, or the closed position's profit in USDC
};

struct Journal {
  std::vector<std::string> files;  // in the order read
  std::vector<Record> records;     // in the order read
  uint64_t lines = 0;              // non-empty lines
  uint64_t invalid = 0;
  std::vector<std::string> invalidSamples;  // "file:line: why", the first few
};

// One journal line as a record; the error says why it is not one.
utils::Result<Record> ParseRecord(std::string_view line);

// The journal files of a log directory, oldest first: rotated files by the time in their
// names, then the current file.
std::vector<std::string> JournalFiles(const std::string& logDir);

// Reads the files in order.
Journal ReadJournal(const std::vector<std::string>& files);

// "2024-01-02T03:04:05Z" or with an offset ("+02:00"), fractions of seconds allowed, as
// Unix nanoseconds; false when the text is not such a time.
bool ParseRFC3339(std::string_view text, int64_t& ns);

}  // namespace report
