// Reading a recording.
#include "recording.h"

#include <algorithm>
#include <filesystem>

namespace replay {

namespace fs = std::filesystem;

namespace {
bool isFramesFile(const std::string& name) {
  auto ends = [&](std::string_view s) { return name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0; };
  return name.rfind("frames-", 0) == 0 && (ends(".jsonl") || ends(".jsonl.gz"));
}
}  // namespace

utils::Result<RecordingFiles> FindRecording(const std::string& path) {
  using R = utils::Result<RecordingFiles>;
  RecordingFiles files;
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    files.dir = path;
    for (const auto& entry : fs::directory_iterator(path, ec)) {
      std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && isFramesFile(name)) files.frames.push_back(entry.path().string());
    }
    if (ec) return R{files, utils::Error("read " + path + ": " + ec.message())};
    std::sort(files.frames.begin(), files.frames.end());
    if (files.frames.empty()) return R{files, utils::Error(path + " holds no frames-*.jsonl files")};
  } else if (fs::is_regular_file(path, ec)) {
    files.frames.push_back(path);
    files.dir = fs::path(path).parent_path().string();
    if (files.dir.empty()) files.dir = ".";
  } else {
    return R{files, utils::Error("no recording at " + path)};
  }
  files.exchangeInfo = (fs::path(files.dir) / "exchangeinfo.json").string();
  files.bookTicker = (fs::path(files.dir) / "bookticker.json").string();
  return utils::Ok(std::move(files));
}

RecordingReader::RecordingReader(std::vector<std::string> files) : files_(std::move(files)) {}

RecordingReader::~RecordingReader() {
  if (in_) gzclose(in_);
}

bool RecordingReader::openNext() {
  if (in_) {
    gzclose(in_);
    in_ = nullptr;
  }
  if (nextFile_ >= files_.size()) return false;
  const std::string& path = files_[nextFile_++];
  in_ = gzopen(path.c_str(), "rb");
  if (!in_) {
    err_ = utils::Error("open " + path);
    return false;
  }
  gzbuffer(in_, 1 << 17);
  buf_.clear();
  pos_ = 0;
  eof_ = false;
  return true;
}

// The next line of the current file without its newline (a last line without one too).
bool RecordingReader::nextLine(std::string& line) {
  for (;;) {
    if (!in_ && !openNext()) return false;
    size_t nl = buf_.find('\n', pos_);
    if (nl != std::string::npos) {
      line.assign(buf_, pos_, nl - pos_);
      pos_ = nl + 1;
      return true;
    }
    if (eof_) {
      if (pos_ < buf_.size()) {
        line.assign(buf_, pos_, std::string::npos);
        pos_ = buf_.size();
        return true;
      }
      if (!openNext()) return false;
      continue;
    }
    buf_.erase(0, pos_);
    pos_ = 0;
    char chunk[1 << 16];
    int n = gzread(in_, chunk, sizeof chunk);
    if (n < 0) {
      int zerr = 0;
      err_ = utils::Error(files_[nextFile_ - 1] + ": " + gzerror(in_, &zerr));
      return false;
    }
    if (n == 0) {
      eof_ = true;
    } else {
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }
}

bool RecordingReader::Next(Frame& out) {
  while (nextLine(line_)) {
    if (line_.empty()) continue;
    const size_t len = line_.size();
    line_.reserve(len + simdjson::SIMDJSON_PADDING);
    simdjson::ondemand::document doc;
    simdjson::ondemand::object obj;
    int64_t recv = 0;
    std::string_view frame;
    if (parser_.iterate(line_.data(), len, line_.capacity()).get(doc) || doc.get_object().get(obj) ||
        obj["recv_ns"].get_int64().get(recv) || obj["frame"].get_string().get(frame)) {
      ++badLines_;
      continue;
    }
    out.recvNs = recv;
    out.text.reserve(frame.size() + simdjson::SIMDJSON_PADDING);
    out.text.assign(frame);
    return true;
  }
  return false;
}

}  // namespace replay
