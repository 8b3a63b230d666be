// Reading a recording.
#include "recording.h"

#include <algorithm>
#include <filesystem>

namespace replay {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kUntimedStepNs = 10'000'000;  // frames without a receive time: 10 ms apart

bool endsWith(const std::string& name, std::string_view s) {
  return name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0;
}
bool isJSONL(const std::string& name) { return endsWith(name, ".jsonl") || endsWith(name, ".jsonl.gz"); }
// A file needs both the "frames-" prefix and a .jsonl or .jsonl.gz ending.
bool isFramesFile(const std::string& name) { return name.rfind("frames-", 0) == 0 && isJSONL(name); }
bool isTimedCapture(const std::string& name) { return endsWith(name, ".recv.tsv") || endsWith(name, ".recv.tsv.gz"); }

// The regular files of dir whose names pass keep, in name order.
std::vector<std::string> filesOf(const std::string& dir, bool (*keep)(const std::string&), std::error_code& ec) {
  // Sorted by full path; all entries share one directory, so this is name order, and the writer's
  // zero-padded numbers make it file order.
  std::vector<std::string> out;
  // On an error the iterator is the end iterator, so the result is empty and ec is set.
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.is_regular_file() && keep(entry.path().filename().string())) out.push_back(entry.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

utils::Result<RecordingFiles> FindRecording(const std::string& path) {
  using R = utils::Result<RecordingFiles>;
  RecordingFiles files;
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    files.dir = path;
    // The patterns are tried in priority order and the first non-empty match wins, so recorder
    // files shadow any other .jsonl files beside them.
    for (auto keep : {isFramesFile, isTimedCapture, isJSONL}) {
      files.frames = filesOf(path, keep, ec);
      if (ec) return R{files, utils::Error("read " + path + ": " + ec.message())};
      if (!files.frames.empty()) break;
    }
    if (files.frames.empty())
      return R{files, utils::Error(path + " holds no frames files (frames-*.jsonl, *.recv.tsv or *.jsonl)")};
  } else if (fs::is_regular_file(path, ec)) {
    files.frames.push_back(path);
    // For a bare file name such as "a.jsonl", parent_path is empty, so the current directory is
    // used.
    files.dir = fs::path(path).parent_path().string();
    if (files.dir.empty()) files.dir = ".";
  } else {
    return R{files, utils::Error("no recording at " + path)};
  }
  // Both paths are built whether or not the files exist; this function does not check for them.
  files.exchangeInfo = (fs::path(files.dir) / "exchangeinfo.json").string();
  files.bookTicker = (fs::path(files.dir) / "bookticker.json").string();
  return utils::Ok(std::move(files));
}

int64_t RecordingStart(const std::string& dir) {
  const fs::path path = fs::path(dir) / "recording.json";
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return 0;
  simdjson::padded_string text;
  if (simdjson::padded_string::load(path.string()).get(text)) return 0;
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  int64_t start = 0;
  // Each simdjson get returns an error code that is nonzero on failure, so the chain stops at the
  // first failure. Every failure, like a negative start, gives 0.
  if (parser.parse(text).get(doc) || doc["start_ns"].get_int64().get(start) || start < 0) return 0;
  return start;
}

// "1617647603.424945" gives secs 1617647603 and frac 424945000, so ns is 1617647603424945000. The
// guard rejects secs above 922337202 before the next digit, so secs*10+9 stays within
// INT64_MAX/1e9 and the final product cannot overflow.
bool ParseSeconds(std::string_view s, int64_t& ns) {
  size_t at = 0;
  int64_t secs = 0;
  for (; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at) {
    if (secs > (INT64_MAX / 1'000'000'000 - 9) / 10) return false;
    secs = secs * 10 + (s[at] - '0');
  }
  if (at == 0) return false;
  int64_t frac = 0;
  if (at < s.size() && s[at] == '.') {
    const size_t start = ++at;
    int64_t scale = 100'000'000;
    for (; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at) {
      // scale runs from 1e8 down to 1 over nine digits and is 0 after them, so further digits are
      // truncated: "1.0000000009" gives 1000000000.
      frac += (s[at] - '0') * scale;
      scale /= 10;
    }
    // "12." has no digit after the point and is refused; a leading "." was already refused because
    // at was 0.
    if (at == start) return false;
  }
  // Trailing text such as "12s" makes the whole string invalid.
  if (at != s.size()) return false;
  ns = secs * 1'000'000'000 + frac;
  return true;
}

RecordingReader::RecordingReader(std::vector<std::string> files, bool allowDamaged)
    : files_(std::move(files)), allowDamaged_(allowDamaged) {}

RecordingReader::~RecordingReader() {
  if (in_) gzclose(in_);
}

// Every per-file field is reset, including the form, so each file decides its own form. gzopen
// also reads files that are not gzip, as they are.
bool RecordingReader::openNext() {
  for (;;) {
    if (in_) {
      gzclose(in_);
      in_ = nullptr;
    }
    if (nextFile_ >= files_.size()) return false;
    const std::string& path = files_[nextFile_++];
    buf_.clear();
    pos_ = 0;
    eof_ = false;
    lineNo_ = 0;
    form_ = Form::Unknown;
    in_ = gzopen(path.c_str(), "rb");
    if (in_) {
      // Raises zlib's internal buffer to 128 KiB.
      gzbuffer(in_, 1 << 17);
      return true;
    }
    // nextFile_ has already advanced, so damage names this path. in_ is null, so damage's
    // rest-of-file branch does nothing and the loop tries the next file.
    if (!damage("cannot be opened", true)) return false;
  }
}

bool RecordingReader::damage(const std::string& why, bool wholeFile) {
  ++damaged_;
  // openNext advances nextFile_ before reading, so nextFile_ - 1 is the current file.
  const std::string& file = files_[nextFile_ - 1];
  if (!allowDamaged_) {
    err_ = utils::Error(wholeFile ? file + ": " + why : file + ":" + std::to_string(lineNo_) + ": " + why);
    return false;
  }
  // An empty buffer with eof_ set makes nextLine finish this file and open the next one.
  if (wholeFile && in_) {  // the rest of the file is lost; the next one is read
    buf_.clear();
    pos_ = 0;
    eof_ = true;
  }
  return true;
}

// More of the current file into buf_; false at its end or at a read error (damage).
bool RecordingReader::fill() {
  // Consumed bytes are dropped first, so buf_ holds only unread text and pos_ restarts at 0.
  buf_.erase(0, pos_);
  pos_ = 0;
  char chunk[1 << 16];
  // gzread returns up to 64 KiB of decompressed bytes, 0 at the end of the file and -1 on error.
  const int n = gzread(in_, chunk, sizeof chunk);
  int zerr = Z_OK;
  const char* text = gzerror(in_, &zerr);
  if (n > 0) {
    buf_.append(chunk, static_cast<size_t>(n));
    return true;
  }
  eof_ = true;
  if (n < 0 || zerr == Z_BUF_ERROR) {  // Z_BUF_ERROR: a gzip stream that ends early
    const std::string why = zerr == Z_BUF_ERROR ? "ends early (a cut gzip file)" : std::string("read error: ") + text;
    buf_.clear();  // a line cut by the damage is part of it
    damage(why, true);  // sets Err() unless damage is allowed
  }
  return false;
}

// The next line of the current file without its newline (a last line without one too).
bool RecordingReader::nextLine(std::string& line) {
  for (;;) {
    if (!in_ && !openNext()) return false;
    const size_t nl = buf_.find('\n', pos_);
    if (nl != std::string::npos) {
      // Returns the line without its newline, and pos_ moves past the newline.
      line.assign(buf_, pos_, nl - pos_);
      pos_ = nl + 1;
      ++lineNo_;
      return true;
    }
    // After fill appends, the loop searches again from pos_, which is 0 now.
    if (!eof_ && fill()) continue;
    // Reading stops here when fill reported damage that is not allowed.
    if (err_) return false;
    // A last line with no newline is still returned.
    if (pos_ < buf_.size()) {
      line.assign(buf_, pos_, std::string::npos);
      pos_ = buf_.size();
      ++lineNo_;
      return true;
    }
    // This file is used up; a false from openNext ends reading.
    if (!openNext()) return false;
  }
}

RecordingReader::Line RecordingReader::parse(Frame& out) {
  std::string_view text = line_;
  if (form_ == Form::Unknown) {
    const size_t tab = text.find('\t');
    // The prefix must match exactly, with no leading space, as FrameWriter writes it.
    if (text.starts_with("{\"recv_ns\"")) {
      form_ = Form::Recorder;
    } else if (tab != std::string_view::npos && text.substr(0, tab).find('{') == std::string_view::npos) {
      form_ = Form::TSV;
      int64_t ns = 0;
      // "time\tframe" fixes the form as TSV and is skipped as the header; later lines must parse
      // as TSV.
      if (!ParseSeconds(text.substr(0, tab), ns)) return Line::Skip;  // the column header
    } else {
      form_ = Form::Bare;
    }
  }
  out.timed = form_ != Form::Bare;
  std::string_view frame;
  if (form_ == Form::Recorder) {
    // simdjson's on-demand parser needs padding past the text, so capacity() is passed as the
    // buffer's length.
    line_.reserve(line_.size() + simdjson::SIMDJSON_PADDING);
    simdjson::ondemand::document doc;
    simdjson::ondemand::object obj;
    // frame points into simdjson's storage, so it is copied into out.text before the next line is
    // parsed.
    if (parser_.iterate(line_.data(), line_.size(), line_.capacity()).get(doc) || doc.get_object().get(obj) ||
        obj["recv_ns"].get_int64().get(out.recvNs) || obj["frame"].get_string().get(frame))
      return Line::Damaged;
  } else {
    if (form_ == Form::TSV) {
      const size_t tab = text.find('\t');
      if (tab == std::string_view::npos || !ParseSeconds(text.substr(0, tab), out.recvNs)) return Line::Damaged;
      frame = text.substr(tab + 1);
    } else {
      frame = text;
      // Bare frames get times 0, 10000000, 20000000 and so on, each 10 ms after the last frame
      // returned from any file.
      out.recvNs = anyFrame_ ? lastNs_ + kUntimedStepNs : 0;
    }
    simdjson::dom::element whole;
    // The parse only validates and its value is discarded; the true argument lets simdjson copy
    // the unpadded view into a padded buffer.
    if (validator_.parse(frame.data(), frame.size(), true).get(whole)) return Line::Damaged;
  }
  // Reserving before the assign keeps the padding room that Frame promises to the decoder.
  out.text.reserve(frame.size() + simdjson::SIMDJSON_PADDING);
  out.text.assign(frame);
  return Line::Ok;
}

bool RecordingReader::Next(Frame& out) {
  while (!err_ && nextLine(line_)) {
    // Blank lines are skipped without counting them or fixing a file's form.
    if (line_.empty()) continue;
    switch (parse(out)) {
      case Line::Skip: continue;
      case Line::Damaged:
        // Line damage is not whole-file: when allowed, only this line is skipped.
        if (!damage(form_ == Form::Recorder ? "not a recorder line ({\"recv_ns\":..,\"frame\":..})"
                    : form_ == Form::TSV       ? "not a receive time, a tab and a whole JSON frame"
                                               : "not a whole JSON frame"))
          return false;
        continue;
      case Line::Ok: break;
    }
    if (!out.timed) ++untimed_;
    // lastNs_ changes only for returned frames, so skipped or damaged lines do not shift the 10 ms
    // steps.
    lastNs_ = out.recvNs;
    anyFrame_ = true;
    return true;
  }
  return false;
}

}  // namespace replay
