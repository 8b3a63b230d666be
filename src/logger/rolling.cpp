// Size-rotating log file with background removal of old files.
#include "logger/rolling.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "logger/ansi.h"
#include "logger/format.h"
#include "logger/writers.h"

namespace logger {

namespace {

using Clock = std::chrono::system_clock;

constexpr char kTimeLayout[] = "%04d-%02d-%02dT%02d-%02d-%02d.%03d";
constexpr size_t kTimeLen = 23;  // 2006-01-02T15-04-05.000

// The milliseconds are the remainder after whole seconds. Before the epoch that remainder is
// negative while floor has already moved secs back a second, so adding 1000 gives matching digits.
std::string formatBackupTime(Clock::time_point t) {
  auto ms = std::chrono::floor<std::chrono::milliseconds>(t);
  std::time_t secs = Clock::to_time_t(std::chrono::floor<std::chrono::seconds>(ms));
  int millis = static_cast<int>((ms.time_since_epoch() % std::chrono::seconds(1)).count());
  if (millis < 0) millis += 1000;
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, kTimeLayout, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                tm.tm_sec, millis);
  return buf;
}

// Reads the local time written by formatBackupTime as milliseconds since the epoch;
// false when the text is not one.
bool parseBackupTime(std::string_view s, int64_t& outMillis) {
  if (s.size() != kTimeLen) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // Positions 4, 7, 10, 13, 16 and 19 hold the separators of 2006-01-02T15-04-05.000; every
    // other position must be a digit, so num below reads only digits.
    bool sep = i == 4 || i == 7 || i == 10 || i == 13 || i == 16 || i == 19;
    if (sep) {
      char want = i == 10 ? 'T' : (i == 19 ? '.' : '-');
      if (c != want) return false;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  auto num = [&](size_t pos, size_t len) {
    int v = 0;
    for (size_t i = pos; i < pos + len; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  std::tm tm{};
  tm.tm_year = num(0, 4) - 1900;
  tm.tm_mon = num(5, 2) - 1;
  tm.tm_mday = num(8, 2);
  tm.tm_hour = num(11, 2);
  tm.tm_min = num(14, 2);
  tm.tm_sec = num(17, 2);
  // -1 lets mktime decide whether daylight saving applied, matching the localtime_r conversion
  // that wrote the name.
  tm.tm_isdst = -1;
  std::time_t secs = std::mktime(&tm);
  if (secs == static_cast<std::time_t>(-1)) return false;
  outMillis = static_cast<int64_t>(secs) * 1000 + num(20, 3);
  return true;
}

std::string errnoText() { return std::strerror(errno); }

// Creates dir and its missing parents with mode 0755.
bool makeDirs(const std::string& dir, std::string& err) {
  if (dir.empty()) return true;
  // Calls mkdir on each prefix that ends before a '/' and then on the whole path; starting at 1
  // skips a leading '/'. For /srv/log that is /srv, then /srv/log.
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    std::string part = dir.substr(0, pos);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      err = "mkdir " + part + ": " + errnoText();
      return false;
    }
  }
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    err = "mkdir " + dir + ": not a directory";
    return false;
  }
  return true;
}

}  // namespace

RollingFile::RollingFile(std::string path, int64_t maxSize, int maxBackups, int maxAgeDays)
    : path_(std::move(path)), maxSize_(maxSize), maxBackups_(maxBackups), maxAgeDays_(maxAgeDays) {}

RollingFile::~RollingFile() {
  if (cleaner_.joinable()) {
    cleaner_.request_stop();
    cleaner_.join();
  }
  if (fd_ >= 0) ::close(fd_);
}

void RollingFile::Close() {
  std::lock_guard lock(mu_);
  // closed_ is set even when no file is open, so every later Write returns no error and writes
  // nothing.
  closed_ = true;
  if (fd_ < 0) return;
  ::fdatasync(fd_);
  ::close(fd_);
  fd_ = -1;
}

utils::Error RollingFile::Write(std::string_view line) {
  std::lock_guard lock(mu_);
  if (closed_) return {};
  auto len = static_cast<int64_t>(line.size());
  // A line longer than the limit could not fit even in a fresh file, so it is refused before any
  // rotation.
  if (len > maxSize_) return utils::Error(Sprintf("write length %d exceeds maximum file size %d", len, maxSize_));
  if (fd_ < 0) {
    if (auto err = openExistingOrNew(line.size())) return err;
  }
  // Rotates only when the line would pass maxSize: with maxSize 100 and size_ 90, a 10-byte line
  // ends the file at exactly 100, while an 11-byte one rotates first.
  if (size_ + len > maxSize_) {
    if (auto err = rotate()) return err;
  }
  return appendLine(line);
}

utils::Error RollingFile::Open() {
  std::lock_guard lock(mu_);
  if (fd_ >= 0) return {};
  return openExistingOrNew(0);
}

utils::Error RollingFile::appendLine(std::string_view line) {
  std::string mended;  // only when a broken line must be ended first
  std::string_view out = line;
  // After a partial line that could not be cut off, a newline goes before this line in the same
  // write, and size_ counts that byte too.
  if (brokenLine_) {
    mended.reserve(line.size() + 1);
    mended.append("\n").append(line);
    out = mended;
  }
  size_t written = 0;
  auto err = WriteAll(fd_, out, &written);
  if (!err) {
    size_ += static_cast<int64_t>(out.size());
    brokenLine_ = false;
    return {};
  }
  if (written > 0) {
    // Truncates back to size_, the length before this attempt; only when that fails are the stray
    // bytes counted and the next line made to start with a newline.
    if (::ftruncate(fd_, static_cast<off_t>(size_)) != 0) {
      size_ += static_cast<int64_t>(written);
      brokenLine_ = true;
    }
  }
  return utils::Error("write " + path_ + ": " + err.Text());
}

utils::Error RollingFile::openExistingOrNew(size_t lineLen) {
  // Names are derived once, at the first open. Example: log/velmora.log in /srv gives path_
  // /srv/log/velmora.log, dir_ /srv/log, prefix_ velmora- and ext_ .log; a base with no dot, or
  // only a leading one, gets an empty ext_.
  if (dir_.empty()) {
    if (path_.empty() || path_[0] != '/') {
      char cwd[4096];
      if (::getcwd(cwd, sizeof cwd) != nullptr) path_ = std::string(cwd) + "/" + path_;
    }
    auto slash = path_.rfind('/');
    dir_ = path_.substr(0, slash);
    std::string base = path_.substr(slash + 1);
    auto dot = base.rfind('.');
    if (dot == std::string::npos || dot == 0) dot = base.size();
    prefix_ = base.substr(0, dot) + "-";
    ext_ = base.substr(dot);
  }
  requestCleanup();
  struct stat st{};
  if (::stat(path_.c_str(), &st) != 0) {
    if (errno == ENOENT) return openNew();
    return utils::Error("error getting log file info: " + errnoText());
  }
  // Uses >= where Write uses >, so an existing file that this line would fill exactly is rotated
  // at open.
  if (st.st_size + static_cast<int64_t>(lineLen) >= maxSize_) return rotate();
  int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return openNew();  // an unusable old file is replaced by a fresh one
  fd_ = fd;
  size_ = st.st_size;
  return {};
}

utils::Error RollingFile::openNew() {
  std::string err;
  if (!makeDirs(dir_, err)) return utils::Error("can't make directories for new logfile: " + err);
  mode_t mode = 0600;
  struct stat st{};
  if (::stat(path_.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
    std::string backup = backupName();
    if (::rename(path_.c_str(), backup.c_str()) != 0)
      return utils::Error("can't rename log file: rename " + path_ + " " + backup + ": " + errnoText());
  }
  // Appending: after a line was cut off again, the next one goes to the new end.
  int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return utils::Error("can't open new logfile: open " + path_ + ": " + errnoText());
  fd_ = fd;
  size_ = 0;
  return {};
}

utils::Error RollingFile::rotate() {
  if (fd_ >= 0) {
    if (brokenLine_) (void)WriteAll(fd_, "\n");  // best effort: the new file starts clean anyway
    brokenLine_ = false;
    ::close(fd_);
    fd_ = -1;
  }
  auto err = openNew();
  // A failed rotation requests no clean-up and leaves fd_ at -1, so the next Write tries to open
  // the file again.
  if (!err) requestCleanup();
  return err;
}

// The time-stamped name for the current file. Two rotations within one millisecond
// would give the same name; the later one moves to the next free millisecond so
// that no old file is overwritten.
std::string RollingFile::backupName() const {
  // Steps one millisecond at a time until lstat finds no such name, so a dangling symbolic link
  // also counts as taken; after 1000 taken names the last one tried is returned.
  auto t = Clock::now();
  std::string name;
  for (int i = 0; i < 1000; ++i) {
    name = dir_ + "/" + prefix_ + formatBackupTime(t) + ext_;
    struct stat st{};
    if (::lstat(name.c_str(), &st) != 0 && errno == ENOENT) break;
    t += std::chrono::milliseconds(1);
  }
  return name;
}

void RollingFile::requestCleanup() {
  std::lock_guard lock(cleanMu_);
  cleanPending_ = true;
  // The cleaner thread starts on the first request and serves every later one; the flag is set
  // before the notify so a waiting cleaner cannot miss it.
  if (!cleaner_.joinable()) cleaner_ = std::jthread([this](std::stop_token stop) { cleanupLoop(stop); });
  cleanCv_.notify_all();
}

void RollingFile::WaitForCleanup() {
  std::unique_lock lock(cleanMu_);
  cleanCv_.wait(lock, [this] { return !cleanPending_ && !cleanRunning_; });
}

void RollingFile::cleanupLoop(std::stop_token stop) {
  std::unique_lock lock(cleanMu_);
  while (true) {
    if (!cleanCv_.wait(lock, stop, [this] { return cleanPending_; })) return;
    cleanPending_ = false;
    cleanRunning_ = true;
    // The lock is dropped during removal, so requests arriving meanwhile set cleanPending_ again
    // and cause one more pass.
    lock.unlock();
    cleanup();
    lock.lock();
    cleanRunning_ = false;
    cleanCv_.notify_all();
  }
}

void RollingFile::cleanup() {
  if (maxBackups_ <= 0 && maxAgeDays_ <= 0) return;
  struct Old {
    int64_t time;  // milliseconds since the epoch
    std::string name;
  };
  std::vector<Old> olds;
  DIR* d = ::opendir(dir_.c_str());
  if (d == nullptr) return;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    // Only a name made of prefix, a 23-character time and ext counts as a backup; the live file
    // velmora.log lacks the velmora- prefix and is skipped.
    if (name.size() <= prefix_.size() + ext_.size() || name.substr(0, prefix_.size()) != prefix_ ||
        name.substr(name.size() - ext_.size()) != ext_)
      continue;
    int64_t t = 0;
    if (!parseBackupTime(name.substr(prefix_.size(), name.size() - prefix_.size() - ext_.size()), t)) continue;
    olds.push_back({t, std::string(name)});
  }
  ::closedir(d);
  std::sort(olds.begin(), olds.end(), [](const Old& a, const Old& b) {
    return a.time != b.time ? a.time > b.time : a.name > b.name;
  });
  std::vector<std::string> remove;
  if (maxBackups_ > 0 && olds.size() > static_cast<size_t>(maxBackups_)) {
    for (size_t i = static_cast<size_t>(maxBackups_); i < olds.size(); ++i) remove.push_back(olds[i].name);
    // Files past the count are removed. Only the kept ones are then checked for age, so no name is
    // listed twice.
    olds.resize(static_cast<size_t>(maxBackups_));
  }
  if (maxAgeDays_ > 0) {
    // The cutoff is the current time, taken in whole seconds and turned into milliseconds, minus
    // maxAgeDays days: 30 days is 2,592,000,000 ms.
    int64_t cutoff = static_cast<int64_t>(Clock::to_time_t(Clock::now())) * 1000 -
                     int64_t{maxAgeDays_} * 24 * 3600 * 1000;
    for (const auto& o : olds)
      if (o.time < cutoff) remove.push_back(o.name);
  }
  for (const auto& name : remove) ::unlink((dir_ + "/" + name).c_str());
}

utils::Result<std::shared_ptr<Writer>> NewRollingFile(std::string_view name, int64_t maxSize) {
  // The path stays relative to the working directory until the first open makes it absolute; on an
  // Open error the result holds only the error.
  auto file = std::make_shared<RollingFile>(Sprintf("log/%s.log", name), maxSize);
  if (auto err = file->Open()) return {nullptr, err};
  return utils::Ok<std::shared_ptr<Writer>>(std::make_shared<ANSIStripper>(file));
}

}  // namespace logger
