#pragma once
// Writes the frames of a recording: one line per frame,
//   {"recv_ns":<Unix time in ns>,"frame":"<the frame as received, JSON-string escaped>"}
// into DIR/frames-000001.jsonl, frames-000002.jsonl, ... (".jsonl.gz" when compressed),
// starting a new file when the next line would take the current one past its size limit
// (counted before compression). Lines are buffered and only whole lines are written, so the
// last line of every file is complete; a failed write is cut back to the last whole line.
//
// Locks: Write and Close may be called from any thread (the stream readers); one mutex
// serialises them.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"

namespace record {

struct FrameWriterOptions {
  std::string dir;                         // must exist
  int64_t maxFileBytes = 256 << 20;        // per frames file
  bool gzip = false;
  int64_t flushEveryNs = 1'000'000'000;    // a write this long after the last flush flushes
  size_t bufferBytes = 64 << 10;
};

class FrameWriter {
 public:
  explicit FrameWriter(FrameWriterOptions options);
  ~FrameWriter();  // Close()
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;

  // Appends one frame received at recvNs. The times in the files never go back: a time
  // earlier than the last one written (another stream's thread, a clock step) is raised to it.
  utils::Error Write(int64_t recvNs, std::string_view frame);
  // Writes what is buffered and closes the current file. Later writes fail.
  utils::Error Close();

  uint64_t Frames() const;
  int Files() const;

 private:
  struct File;
  utils::Error flushLocked();
  utils::Error openNextLocked();

  FrameWriterOptions options_;
  mutable std::mutex mu_;
  std::unique_ptr<File> file_;
  std::string buffer_;
  int64_t fileBytes_ = 0;  // in the current file, buffered lines included
  int64_t lastNs_ = 0;
  int64_t lastFlushNs_ = 0;
  uint64_t frames_ = 0;
  int files_ = 0;
  bool closed_ = false;
  utils::Error failed_;  // the first write error; later writes return it
};

// The name of the n-th frames file (1-based): frames-000001.jsonl or .jsonl.gz.
std::string FramesFileName(int n, bool gzip);

}  // namespace record
