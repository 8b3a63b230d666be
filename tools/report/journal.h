#pragma once
// Reading the trade journal: log/simulated-trades.log and its rotated files
// (simulated-trades-YYYY-MM-DDTHH-MM-SS.mmm.log), oldest first, into records and the run
// headers between them. A line that is neither is counted and kept as a sample (file, line
// number, why), never fatal. A journal without any run header (written before there were
// any) reads the same; what only a header tells is then unknown.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace report {

enum class Mode { Triangle, Grid, Normal };
enum class Kind { Executed, Opened, Closed };

// A fee paid, in the asset it was paid in.
struct Fee {
  std::string asset;
  double amount = 0;
};

struct Record {
  Mode mode = Mode::Triangle;
  Kind kind = Kind::Executed;
  int64_t timeNs = 0;   // the record's "time" (Unix ns)
  int64_t eventNs = 0;  // entry_time / closing_time of a normal-mode record, else timeNs
  std::string key;      // the triangle's text form, or the symbol
  double profit = 0;    // the triangle's profit, or the closed position's realised profit in USDC
  // USDC put in: a live triangle's first leg (a buy's quote amount, a sell's quantity), a
  // position's amount (opened); 0 when the record does not say (a simulated triangle: see
  // Stats; a close: its open's).
  double amount = 0;
  bool live = false;            // a live triangle (it has the exchange's legs)
  bool feesRecorded = false;    // fees holds what the record says was paid
  std::vector<Fee> fees;        // per leg, in the legs' order
  uint64_t legsWithoutFee = 0;  // live legs that reported no commission (looked up, no fills)
  std::optional<double> expected, realised;  // expected_profit and realised_profit, where recorded
  int run = -1;  // index in Journal::runs of the header the record follows; -1: none before it
};

// The journal's header record: the settings of the run whose records follow it.
struct RunHeader {
  int64_t timeNs = 0;
  std::string version;  // the program's --version line
  std::string mode;
  bool simulation = true;
  double feeRate = 0;
  double orderAmount = 0;  // ORDER_USDC_AMOUNT
  std::vector<std::pair<std::string, std::string>> settings;  // the grid and normal keys
};

struct Journal {
  std::vector<std::string> files;  // in the order read
  std::vector<Record> records;     // in the order read
  std::vector<RunHeader> runs;     // in the order read
  uint64_t lines = 0;              // non-empty lines
  uint64_t invalid = 0;
  std::vector<std::string> invalidSamples;  // "file:line: why", the first few
};

// One journal line as a record; the error says why it is not one.
utils::Result<Record> ParseRecord(std::string_view line);
// One journal line as a run header ({"record":"run_start",...}); nothing when the line is not
// one; an error when it is one but lacks a field.
std::optional<utils::Result<RunHeader>> ParseRunHeader(std::string_view line);

// The journal files of a log directory, oldest first: rotated files by the time in their
// names, then the current file.
std::vector<std::string> JournalFiles(const std::string& logDir);

// Reads the files in order.
Journal ReadJournal(const std::vector<std::string>& files);

// "2024-01-02T03:04:05Z" or with an offset ("+02:00"), fractions of seconds allowed, as
// Unix nanoseconds; false when the text is not such a time.
bool ParseRFC3339(std::string_view text, int64_t& ns);

}  // namespace report
