#pragma once
// velmora-record: records the book-ticker frames that triangle mode would receive.
//
// Reads .env (and the environment) and the pair lists as the bot does, builds the same
// order book from the exchange information, and opens the same combined streams over the
// order book's symbols in the same chunks of 150. Every frame is written as it arrived with
// its local receive time (see frame_writer.h) until SIGINT or SIGTERM, or until every
// stream has ended. Beside the frames it saves:
//   exchangeinfo.json  the exchange-information body it started from
//   bookticker.json    the first book-ticker snapshot body
//   pairs_*.txt        the pair lists it read (the replay reads the same ones)
//   recording.json     start time, stream address (without credentials), symbol count
// It needs no API key and never logs one.
#include <cstdint>
#include <string>

#include "base/result.h"

namespace record {

struct RecordOptions {
  std::string dir;                    // the recording directory; created, must hold no frames
  int64_t maxFileBytes = 256 << 20;   // per frames file
  bool gzip = false;
  bool runPopulator = true;           // refresh the pair lists first, as the bot does
};

struct RecordSummary {
  uint64_t frames = 0;
  int files = 0;
  size_t symbols = 0;
  size_t streams = 0;
};

// Runs until a signal or until every stream has ended. The error of a failed start-up
// (exchange not reachable, a stream that cannot open, the directory not writable).
utils::Result<RecordSummary> RunRecorder(const RecordOptions& options);

// The address without user information, query or fragment ("wss://user:pw@host:9443/x?k=v"
// gives "wss://host:9443/x").
std::string WithoutCredentials(const std::string& url);

}  // namespace record
