#pragma once
// The order a live triangle is sending at this instant, noted in a small file before it goes
// out, so that a process killed between two orders (kill -9, a crash, an out-of-memory kill)
// leaves the next start what it needs to take every coin back under management: the order
// (looked up by its client order id) and the coins it was spending (sold back to USDC when
// the order turns out not to have spent them).
//
//   FlightFile flight("log/triangle.flight");       // opened once, at the start of live mode
//   if (auto left = flight.Read(); left.value) TakeUpFlight(*left.value, recovery, book);
//   flight.Note(record);                              // before each order of a triangle
//   flight.Clear();                                   // the triangle is settled
//
// The note is one write of at most kFlightBytes at the start of the file, through a file
// descriptor kept open: no fsync, so it costs a few microseconds and survives the process (the
// kernel keeps it), not a power cut. It ends with a checksum; a torn or damaged note is
// reported, not trusted.
//
// Threads: one triangle executes at a time (the execution slot); Note, Clear and Read are not
// called concurrently. The file descriptor is the object's own.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace arbitrage {

class Orderbook;
class Recovery;

// What a note holds. Texts are symbols, sides, client order ids and decimal texts as sent.
struct FlightRecord {
  std::string triangle;       // its name, for the reasons logged
  std::string symbol, side;   // the order being sent
  std::string clientOrderId;
  std::string quantity;
  // The coins that order spends, bought by the leg before it (empty: the first leg, which
  // spends USDC): their amount, and that leg's symbol and side.
  std::string held, prevSymbol, prevSide;

  friend bool operator==(const FlightRecord&, const FlightRecord&) = default;
};

inline constexpr size_t kFlightBytes = 1024;

// The note's text, padded to kFlightBytes; no record: an idle note. Fields holding a line
// break or more than 200 bytes are refused (an error).
utils::Result<std::string> EncodeFlight(const std::optional<FlightRecord>& record);
// The reverse; an empty text is an idle note. Errors: not a note, a bad checksum, a field
// missing.
utils::Result<std::optional<FlightRecord>> DecodeFlight(std::string_view text);

class FlightFile {
 public:
  // Opens (or creates, mode 0600) the file. A file that cannot be opened is reported by every
  // call (Note refuses, so that no triangle is sent without its note).
  explicit FlightFile(std::string path);
  ~FlightFile();
  FlightFile(const FlightFile&) = delete;
  FlightFile& operator=(const FlightFile&) = delete;

  const std::string& Path() const { return path_; }
  utils::Error Note(const FlightRecord& record);
  utils::Error Clear();
  utils::Result<std::optional<FlightRecord>> Read() const;

 private:
  utils::Error write(const std::optional<FlightRecord>& record);

  std::string path_;
  int fd_ = -1;
  utils::Error openErr_;
};

// What a note left by an earlier run means, handed to the recovery: the order is looked up and
// the coins it was spending wait for its outcome (both kept in the state file from then on).
// False (logged at error level) when a symbol of the note is not in book.
bool TakeUpFlight(const FlightRecord& record, Recovery& recovery, Orderbook& book);

}  // namespace arbitrage
