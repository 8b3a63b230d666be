#pragma once
// Reads a recording: a directory with frames-000001.jsonl, frames-000002.jsonl, ... (each
// possibly .jsonl.gz) read in name order, or one such frames file. Each line is
//   {"recv_ns":<Unix time in ns>,"frame":"<the frame as received, JSON-string escaped>"}
// A line that does not read that way (a cut last line of a killed recorder, say) is
// counted and skipped. Not thread-safe: one reader, one thread.
#include <simdjson.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace replay {

// Where the parts of a recording are.
struct RecordingFiles {
  std::vector<std::string> frames;  // in order
  std::string exchangeInfo;         // exchangeinfo.json beside the frames
  std::string bookTicker;           // bookticker.json beside the frames
  std::string dir;                  // the directory holding them
};

// A directory, or one frames file; an error when there are no frames files.
utils::Result<RecordingFiles> FindRecording(const std::string& path);

struct Frame {
  int64_t recvNs = 0;
  // The frame text, followed by room for the decoder's padding: data() stays valid,
  // and capacity() >= size() + simdjson::SIMDJSON_PADDING, until the next Next().
  std::string text;
};

class RecordingReader {
 public:
  explicit RecordingReader(std::vector<std::string> files);
  ~RecordingReader();
  RecordingReader(const RecordingReader&) = delete;
  RecordingReader& operator=(const RecordingReader&) = delete;

  // The next frame; false at the end of the last file or on a read error (see Err()).
  bool Next(Frame& out);
  // Lines that were not recording lines.
  uint64_t BadLines() const { return badLines_; }
  // The error that ended reading early, if any.
  const utils::Error& Err() const { return err_; }

 private:
  bool nextLine(std::string& line);
  bool openNext();

  std::vector<std::string> files_;
  size_t nextFile_ = 0;
  gzFile in_ = nullptr;  // reads plain and gzip files alike
  std::string buf_;
  size_t pos_ = 0;
  bool eof_ = false;
  std::string line_;
  simdjson::ondemand::parser parser_;
  uint64_t badLines_ = 0;
  utils::Error err_;
};

}  // namespace replay
