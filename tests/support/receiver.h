#pragma once
// A notification receiver for tests: a small HTTP/1.1 server on 127.0.0.1 (a free port) that
// keeps every request it gets (method, target, headers, body) and answers each with the status
// it is told, or never answers (holding the connection open until it is destroyed).
//
//   receiver::Receiver r;                       // answers 200
//   ... "NOTIFY_URL=" + r.Url("/hook/token") ...
//   r.WaitFor("\"event\":\"started\"", e2e::Deadline(30s));
//   for (const auto& req : r.Requests()) ...
//
// One thread accepts; each connection is served on a thread of its own. Blocking sockets,
// polled with short timeouts so that the destructor ends everything promptly.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace receiver {

struct Request {
  std::string method, target, headers, body;
};

class Receiver {
 public:
  // status 0: never answer.
  explicit Receiver(int status = 200) : status_(status) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 64);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~Receiver() {
    stop_ = true;
    acceptor_.join();
    std::vector<std::thread> conns;
    {
      std::lock_guard lk(mu_);
      conns.swap(connections_);
    }
    for (auto& t : conns) t.join();
    ::close(fd_);
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  int Port() const { return port_; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  void SetStatus(int status) { status_ = status; }

  std::vector<Request> Requests() const {
    std::lock_guard lk(mu_);
    return requests_;
  }
  // Every body received, one per line.
  std::string Bodies() const {
    std::string all;
    for (const auto& r : Requests()) all += r.body + "\n";
    return all;
  }
  int Count(const std::string& needle) const {
    int n = 0;
    for (const auto& r : Requests()) n += r.body.find(needle) != std::string::npos;
    return n;
  }
  template <class Deadline>
  bool WaitFor(const std::string& needle, Deadline deadline, int count = 1) const {
    while (std::chrono::steady_clock::now() < deadline) {
      if (Count(needle) >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return Count(needle) >= count;
  }
  // Connections accepted so far (answered or not).
  int Connections() const { return accepted_.load(); }

 private:
  bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 50) > 0;
  }
  void acceptLoop() {
    while (!stop_) {
      if (!readable(fd_)) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      ++accepted_;
      std::lock_guard lk(mu_);
      connections_.emplace_back([this, c] { serve(c); });
    }
  }
  // Reads one request (head and Content-Length body), keeps it, answers (or holds on).
  void serve(int c) {
    std::string raw;
    char buf[4096];
    size_t need = std::string::npos;
    while (!stop_) {
      if (!readable(c)) continue;
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      raw.append(buf, static_cast<size_t>(n));
      const size_t end = raw.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      if (need == std::string::npos) {
        size_t length = 0;
        const size_t at = lowered(raw.substr(0, end)).find("content-length:");
        if (at != std::string::npos) length = std::stoul(raw.substr(at + 15));
        need = end + 4 + length;
      }
      if (raw.size() >= need) break;
    }
    const size_t end = raw.find("\r\n\r\n");
    if (end != std::string::npos) {
      Request r;
      r.method = raw.substr(0, raw.find(' '));
      const size_t t = raw.find(' ') + 1;
      r.target = raw.substr(t, raw.find(' ', t) - t);
      r.headers = raw.substr(0, end);
      r.body = raw.substr(end + 4);
      std::lock_guard lk(mu_);
      requests_.push_back(std::move(r));
    }
    const int status = status_.load();
    if (status != 0) {
      const std::string answer = "HTTP/1.1 " + std::to_string(status) +
                                 " X\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
      ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
    } else {
      while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));  // never answers
    }
    ::close(c);
  }
  static std::string lowered(std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
  }

  std::atomic<int> status_;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  int fd_ = -1;
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<Request> requests_;         // guarded by mu_
  std::vector<std::thread> connections_;  // guarded by mu_
  std::thread acceptor_;
};

}  // namespace receiver
