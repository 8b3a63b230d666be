#pragma once
// Reads a recording: a directory of frames files read in name order, or one frames file.
// Each file is plain or gzip, and holds one frame a line in one of three forms; the first
// non-empty line of a file decides its form, and every other line must be of it:
//   recorder  {"recv_ns":<Unix time in ns>,"frame":"<the frame as received, JSON-string escaped>"}
//             (what velmora-record writes)
//   tsv       <receive time in Unix seconds, decimals allowed><TAB><the frame as received>
//             (a first line whose part before the tab is no number is a column header, skipped)
//   bare      <the frame as received>: a whole JSON value, with no receive time
// A frame is either a combined stream's {"stream":..,"data":..} or a single stream's event;
// the reader does not look inside (the replay's decoder does). A frame without a receive time
// is set 10 ms after the frame before it (the first of a recording at Unix time 0).
//
// Damage: a line not of its file's form (a cut last line of a killed recorder, a bare line that
// is no whole JSON value), a gzip file that ends early or does not decompress, a file that
// cannot be opened. By default the first damage ends reading (Next returns false, Err says
// where); with allowDamaged the damaged line, or the rest of the damaged file, is counted and
// skipped, and reading goes on. Not thread-safe: one reader, one thread.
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

// A directory, or one frames file; an error when there are no frames files. In a directory the
// frames files are frames-*.jsonl[.gz] (the recorder's); without any, captures with receive
// times *.recv.tsv[.gz]; without those, *.jsonl[.gz].
utils::Result<RecordingFiles> FindRecording(const std::string& path);

// When the recorder started (recording.json's start_ns in dir, in ns since the epoch), or 0 when
// the recording does not say (hand-made or older recordings, an unreadable file).
int64_t RecordingStart(const std::string& dir);

struct Frame {
  int64_t recvNs = 0;
  bool timed = true;  // false: the recording has no receive time for it (recvNs is set)
  // The frame text, followed by room for the decoder's padding: data() stays valid,
  // and capacity() >= size() + simdjson::SIMDJSON_PADDING, until the next Next().
  std::string text;
};

// The receive time of a tsv line ("1617647603.424945") as Unix nanoseconds, exactly (no float
// rounding); false when the text is not such a number.
bool ParseSeconds(std::string_view text, int64_t& ns);

class RecordingReader {
 public:
  explicit RecordingReader(std::vector<std::string> files, bool allowDamaged = false);
  ~RecordingReader();
  RecordingReader(const RecordingReader&) = delete;
  RecordingReader& operator=(const RecordingReader&) = delete;

  // The next frame; false at the end of the last file, or at damage unless allowed (see Err()).
  bool Next(Frame& out);
  // Damaged lines skipped, a file that ended early or could not be read counting one.
  uint64_t Damaged() const { return damaged_; }
  // Frames that had no receive time.
  uint64_t Untimed() const { return untimed_; }
  // The damage that ended reading ("FILE:LINE: why"), or a file that could not be read at all.
  const utils::Error& Err() const { return err_; }

 private:
  enum class Form { Unknown, Recorder, TSV, Bare };
  enum class Line { Ok, Skip, Damaged };
  bool nextLine(std::string& line);
  bool openNext();
  bool fill();
  // Reads line_ in the current file's form into out.
  Line parse(Frame& out);
  // Records damage at the current line; true when reading goes on.
  bool damage(const std::string& why, bool wholeFile = false);

  std::vector<std::string> files_;
  bool allowDamaged_ = false;
  size_t nextFile_ = 0;
  gzFile in_ = nullptr;  // reads plain and gzip files alike
  std::string buf_;
  size_t pos_ = 0;
  bool eof_ = false;
  uint64_t lineNo_ = 0;  // of the current file
  Form form_ = Form::Unknown;
  std::string line_;
  simdjson::ondemand::parser parser_;
  simdjson::dom::parser validator_;  // a bare or tsv frame must be whole JSON
  int64_t lastNs_ = 0;
  bool anyFrame_ = false;
  uint64_t damaged_ = 0;
  uint64_t untimed_ = 0;
  utils::Error err_;
};

}  // namespace replay
