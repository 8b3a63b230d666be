/*
 * Keeps the bot's state in memory behind a mutex and writes it whole to one file after every
 * change. Load reads and decodes the file; a missing file means an empty state, and an undecodable
 * one is moved aside. Snapshot hands out a copy. Every mutation goes through Update, which applies
 * a change under the lock and then rewrites the file through WriteFileAtomically. That function
 * writes a .tmp file, flushes it, renames it over the path and flushes the directory, so the path
 * holds either the old text or the new.
 */
#include "utils/state_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace utils {

namespace {

Error errnoError(const std::string& what, const std::string& path, int err) {
  return Error(what + " " + path + ": " + std::strerror(err));
}

// Writes all of text to fd.
bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure, so the loop cannot spin without progress.
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads the whole file into out; 0, or the errno of the failure (ENOENT: no such file).
int readWhole(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  char buf[65536];
  int err = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno == ENOENT ? EIO : errno;  // ENOENT only ever means "no file"
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return err;
}

std::string directoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// "20240501T120005", local time.
std::string stamp(StateTime t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%S", &tm);
  return buf;
}

}  // namespace

Error WriteFileAtomically(const std::string& path, std::string_view text) {
  const std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errnoError("cannot create", tmp, errno);
  bool ok = writeAll(fd, text);
  // errno is saved right after writeAll, before fsync or close can change it.
  int err = errno;
  if (ok && ::fsync(fd) != 0) {
    ok = false;
    err = errno;
  }
  // close is checked as well, because a deferred write error can surface only there; it is
  // recorded only when nothing failed before it.
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    return errnoError("cannot write", tmp, err);
  }
  // On a failed rename the .tmp file is removed and the old file at path stays as it was.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    err = errno;
    ::unlink(tmp.c_str());
    return errnoError("cannot rename over", path, err);
  }
  // The rename itself must reach the disk.
  const std::string dir = directoryOf(path);
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new file is already in place here; an error from this point means only that the rename's
  // durability is unconfirmed.
  if (dfd < 0) return errnoError("cannot open directory", dir, errno);
  ok = ::fsync(dfd) == 0;
  err = errno;
  ::close(dfd);
  if (!ok) return errnoError("cannot flush directory", dir, err);
  return {};
}

StateStore::StateStore(std::string path) : path_(std::move(path)) {}

LoadedState StateStore::Load() {
  LoadedState out;
  std::lock_guard lk(mu_);
  std::string text;
  if (int err = readWhole(path_, text); err) {
    // A missing file returns an empty state, no error and no corrupt flag.
    if (err == ENOENT) return out;  // never written: nothing held
    out.err = errnoError("cannot read", path_, err);
    return out;
  }
  auto [state, err] = DecodeState(text);
  if (!err) {
    // state_ is set only on a successful decode; on any failure it keeps what it held before.
    state_ = state;
    out.state = std::move(state);
    return out;
  }
  // Kept aside for whoever looks into it; the run starts from nothing.
  const std::string aside = path_ + ".bad-" + stamp(std::chrono::system_clock::now());
  if (::rename(path_.c_str(), aside.c_str()) != 0) {
    // When the rename also fails, both messages are joined, corrupt stays false, and the bad file
    // remains at path_, where the next successful write replaces it.
    out.err = Error(err.Text() + "; " + errnoError("cannot rename", path_, errno).Text());
    return out;
  }
  out.err = err;
  out.corrupt = true;
  out.keptAs = aside;
  return out;
}

State StateStore::Snapshot() const {
  std::lock_guard lk(mu_);
  return state_;
}

Error StateStore::Update(const std::function<void(State&)>& change) {
  std::lock_guard lk(mu_);
  // Memory is changed before the write, so a failed write leaves memory ahead of the file until
  // the next successful write.
  change(state_);
  return writeLocked();
}

Error StateStore::SetPositions(std::string_view mode, const std::vector<HeldPosition>& positions,
                               std::string_view settledOrderId) {
  return Update([&](State& s) {
    // The mode's positions are replaced wholesale, and the settled order record goes in the same
    // write.
    std::erase_if(s.Positions, [&](const HeldPosition& p) { return p.Mode == mode; });
    s.Positions.insert(s.Positions.end(), positions.begin(), positions.end());
    if (!settledOrderId.empty())
      std::erase_if(s.UnknownOrders, [&](const UnknownOrder& o) { return o.ClientOrderID == settledOrderId; });
  });
}

Error StateStore::AddUnknownOrder(UnknownOrder order) {
  return Update([&](State& s) { s.UnknownOrders.push_back(std::move(order)); });
}

Error StateStore::RemoveUnknownOrder(std::string_view clientOrderId) {
  return Update([&](State& s) {
    std::erase_if(s.UnknownOrders, [&](const UnknownOrder& o) { return o.ClientOrderID == clientOrderId; });
  });
}

Error StateStore::AddStranded(StrandedAmount amount) {
  return Update([&](State& s) { s.Stranded.push_back(std::move(amount)); });
}

Error StateStore::RemoveStranded(const StrandedAmount& amount) {
  return Update([&](State& s) {
    // Removes only the first entry equal to amount under StrandedAmount's ==; no match leaves the
    // list unchanged, but the file is still rewritten.
    auto it = std::find(s.Stranded.begin(), s.Stranded.end(), amount);
    if (it != s.Stranded.end()) s.Stranded.erase(it);
  });
}

Error StateStore::writeLocked() { return WriteFileAtomically(path_, EncodeState(state_)); }

}  // namespace utils
