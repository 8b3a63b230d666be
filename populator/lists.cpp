#include "lists.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace populator {
namespace {

PairLists* g_lists = nullptr;  // read by the signal handler; written with the signals blocked

void onSignal(int sig) {
  if (g_lists != nullptr) g_lists->RemoveTemporaries();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Blocks SIGINT and SIGTERM for its lifetime, so that the handler never sees a list being changed.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsBlocked() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

std::string errnoText() { return std::strerror(errno); }

// The mode for the file that replaces `name`: that of the file it replaces, or rw-r--r--
// less the umask for a new one.
mode_t modeFor(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) == 0) return st.st_mode & 07777;
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0644 & ~mask;
}

// The file a list is really written to: name, or, when name is a symbolic link, the file it
// leads to (links followed one by one, a relative target taken from its link's directory), so
// that the link stays and the file behind it is replaced. Gives up after 40 links.
std::string linkTarget(const std::string& name) {
  namespace fs = std::filesystem;
  fs::path p = name;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec)) || ec) break;
    fs::path target = fs::read_symlink(p, ec);
    if (ec) break;
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  return p.string();
}

// ".NAME.XXXXXX" in the directory of name.
std::string tempTemplate(const std::string& name) {
  size_t slash = name.rfind('/');
  std::string dir = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  return dir + "." + base + ".XXXXXX";
}

utils::Error writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return utils::Error("write: " + errnoText());
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

PairLists::~PairLists() {
  SignalsBlocked blocked;
  for (auto& l : lists_) {
    if (l.fd >= 0) ::close(l.fd);
  }
  RemoveTemporaries();
  if (g_lists == this) g_lists = nullptr;
}

utils::Result<int> PairLists::Open(const std::string& name) {
  for (size_t i = 0; i < lists_.size(); ++i)
    if (lists_[i].name == name) return utils::Ok(static_cast<int>(i));

  SignalsBlocked blocked;
  List l;
  l.name = name;
  l.target = linkTarget(name);
  l.temp = tempTemplate(l.target);
  l.fd = ::mkostemp(l.temp.data(), O_CLOEXEC);
  if (l.fd < 0) return utils::Fail<int>("open " + name + ": " + errnoText());
  if (::fchmod(l.fd, modeFor(l.target)) != 0) {
    std::string err = "chmod " + name + ": " + errnoText();
    ::close(l.fd);
    ::unlink(l.temp.c_str());
    return utils::Fail<int>(err);
  }
  lists_.push_back(std::move(l));
  return utils::Ok(static_cast<int>(lists_.size() - 1));
}

void PairLists::Add(int list, std::string_view line) {
  std::string& text = lists_[static_cast<size_t>(list)].text;
  text.append(line);
  text.push_back('\n');
}

utils::Error PairLists::Commit() {
  for (auto& l : lists_) {
    if (auto err = writeAll(l.fd, l.text)) return utils::Error(l.name + ": " + err.Text());
    if (::fsync(l.fd) != 0) return utils::Error(l.name + ": fsync: " + errnoText());
  }
  // Renamed with the signals held back, so that an interrupt cannot leave half of them replaced.
  SignalsBlocked blocked;
  for (auto& l : lists_) {
    ::close(l.fd);
    l.fd = -1;
    if (::rename(l.temp.c_str(), l.target.c_str()) != 0)
      return utils::Error("rename " + l.name + ": " + errnoText());
    l.committed = true;
  }
  return {};
}

void PairLists::RemoveTemporaries() const noexcept {
  for (const auto& l : lists_)
    if (!l.committed) ::unlink(l.temp.c_str());
}

void RemoveTemporariesOnSignal(PairLists* lists) {
  {
    SignalsBlocked blocked;
    g_lists = lists;
  }
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace populator
