// The frames files of a recording.
#include "frame_writer.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "logger/json.h"

namespace record {

namespace {
// Reads the monotonic clock in nanoseconds. Here it only times flushes, so a step of the wall
// clock cannot delay or hasten a flush; the receive times written come from the caller.
int64_t monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}
}  // namespace

// One open frames file: a plain descriptor, or a gzip stream over one.
struct FrameWriter::File {
  std::string path;
  int fd = -1;
  gzFile gz = nullptr;
  off_t written = 0;  // bytes of whole lines in a plain file

  // Closes the file and drops any close error, since a destructor cannot return it.
  ~File() { (void)close(); }

  // With gzip, the whole buffer goes to one gzwrite call and a short count is an error. Plain
  // files are written through the descriptor.
  utils::Error write(std::string_view data) {
    if (gz) {
      if (gzwrite(gz, data.data(), static_cast<unsigned>(data.size())) != static_cast<int>(data.size())) {
        int zerr = 0;
        return utils::Error("write " + path + ": " + gzerror(gz, &zerr));
      }
      return {};
    }
    // write may take fewer bytes than asked, so this loops; done counts the bytes written so far,
    // and EINTR retries without counting.
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::write(fd, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A return of 0 sets no errno, so it is reported as ENOSPC. errno is read here, before
        // ftruncate or lseek can change it.
        std::string why = std::strerror(n < 0 ? errno : ENOSPC);
        // Keep the file ending with a whole line.
        if (::ftruncate(fd, written) == 0) (void)::lseek(fd, written, SEEK_SET);
        return utils::Error("write " + path + ": " + why);
      }
      done += static_cast<size_t>(n);
    }
    // After buffers of 100 and 250 bytes, written is 350, the offset a failed third write is cut
    // back to.
    written += static_cast<off_t>(data.size());
    return {};
  }

  utils::Error close() {
    utils::Error err;
    if (gz) {
      if (gzclose(gz) != Z_OK) err = utils::Error("close " + path);
      gz = nullptr;
      // gzdopen took over the descriptor and gzclose closes it, so fd is only cleared here.
      fd = -1;  // closed with the gzip stream
    } else if (fd >= 0) {
      if (::close(fd) != 0) err = utils::Error("close " + path + ": " + std::strerror(errno));
      fd = -1;
    }
    return err;
  }
};

std::string FramesFileName(int n, bool gzip) {
  char name[48];
  // The six-digit zero padding keeps name order equal to file order; n=12 with gzip gives
  // frames-000012.jsonl.gz.
  std::snprintf(name, sizeof name, "frames-%06d.jsonl%s", n, gzip ? ".gz" : "");
  return name;
}

FrameWriter::FrameWriter(FrameWriterOptions options) : options_(std::move(options)) {
  buffer_.reserve(options_.bufferBytes + 4096);
}

FrameWriter::~FrameWriter() { (void)Close(); }

// The current file is closed first; if that fails, nothing new is opened. files_ and fileBytes_
// change only after the new file is ready, so the first file is numbered 1.
utils::Error FrameWriter::openNextLocked() {
  if (file_) {
    if (auto err = file_->close()) return err;
  }
  auto f = std::make_unique<File>();
  f->path = options_.dir + "/" + FramesFileName(files_ + 1, options_.gzip);
  // A recording never overwrites frames: O_EXCL.
  f->fd = ::open(f->path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (f->fd < 0) return utils::Error("create " + f->path + ": " + std::strerror(errno));
  if (options_.gzip) {
    // Mode "wb6": write, binary, compression level 6.
    f->gz = gzdopen(f->fd, "wb6");
    if (!f->gz) {
      ::close(f->fd);
      return utils::Error("gzip " + f->path);
    }
  }
  file_ = std::move(f);
  ++files_;
  fileBytes_ = 0;
  return {};
}

// The buffer is cleared even when the write fails, so those bytes are never retried, and the flush
// time is reset either way. Write opens a file before leaving a line in the buffer, so file_ is
// set here.
utils::Error FrameWriter::flushLocked() {
  if (buffer_.empty()) return {};
  utils::Error err = file_->write(buffer_);
  buffer_.clear();
  lastFlushNs_ = monotonicNs();
  return err;
}

utils::Error FrameWriter::Write(int64_t recvNs, std::string_view frame) {
  std::lock_guard lock(mu_);
  if (closed_) return utils::Error("frames writer closed");
  // A failure is sticky: after the first error, every call returns it without buffering anything.
  if (failed_) return failed_;
  if (recvNs < lastNs_) recvNs = lastNs_;
  lastNs_ = recvNs;

  // start marks where the new line begins, so the line can be split off if it has to open a new
  // file.
  const size_t start = buffer_.size();
  buffer_ += "{\"recv_ns\":";
  char num[24];
  auto res = std::to_chars(num, num + sizeof num, recvNs);
  buffer_.append(num, res.ptr);
  buffer_ += ",\"frame\":";
  logger::AppendJSONString(buffer_, frame);
  buffer_ += "}\n";
  // Counted before compression, so maxFileBytes limits the uncompressed size.
  const int64_t lineBytes = static_cast<int64_t>(buffer_.size() - start);

  // A new file when this line would take the current one past its limit (a file holds at
  // least one line however long).
  if (!file_ || (fileBytes_ > 0 && fileBytes_ + lineBytes > options_.maxFileBytes)) {
    // The line is lifted out so the flush writes only the earlier lines to the old file. It then
    // becomes the whole buffer of the new file.
    std::string line = buffer_.substr(start);
    buffer_.resize(start);
    // On the first call there is no file yet, so nothing is flushed. If this flush fails, no new
    // file is opened.
    if (file_) failed_ = flushLocked();
    if (!failed_) failed_ = openNextLocked();
    // On failure the held line is dropped along with the error.
    if (failed_) return failed_;
    buffer_ = std::move(line);
  }
  fileBytes_ += lineBytes;
  ++frames_;
  // The time check runs only when a frame arrives, so during a quiet spell lines stay buffered
  // until the next Write or Close.
  if (buffer_.size() >= options_.bufferBytes || monotonicNs() - lastFlushNs_ >= options_.flushEveryNs) {
    failed_ = flushLocked();
  }
  return failed_;
}

utils::Error FrameWriter::Close() {
  std::lock_guard lock(mu_);
  // Later calls return no error, even when the first Close returned one.
  if (closed_) return {};
  closed_ = true;
  if (!file_) return failed_;
  // After a failure the buffer is not written again. The first write error wins over a close
  // error.
  utils::Error err = failed_ ? failed_ : flushLocked();
  utils::Error closeErr = file_->close();
  file_.reset();
  return err ? err : closeErr;
}

uint64_t FrameWriter::Frames() const {
  std::lock_guard lock(mu_);
  return frames_;
}

int FrameWriter::Files() const {
  std::lock_guard lock(mu_);
  return files_;
}

}  // namespace record
