#pragma once
// A blocking HTTP/1.1 client for the tests: one request per connection, bounded by a timeout.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

namespace http_test {

struct Answer {
  int status = 0;  // 0: no answer
  std::string headers;
  std::string body;
};

// "http://127.0.0.1:PORT" -> PORT (0 when it does not parse).
inline int PortOf(const std::string& url) {
  auto colon = url.rfind(':');
  return colon == std::string::npos ? 0 : std::atoi(url.c_str() + colon + 1);
}

// A connected socket to 127.0.0.1:port, or -1.
inline int Connect(int port, int timeoutMs = 5000) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Reads until the server closes (or the timeout) and splits the answer.
inline Answer ReadAnswer(int fd) {
  std::string raw;
  char buf[16384];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
  }
  Answer a;
  auto end = raw.find("\r\n\r\n");
  if (raw.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return a;
  a.status = std::atoi(raw.c_str() + 9);
  a.headers = raw.substr(0, end);
  a.body = raw.substr(end + 4);
  return a;
}

inline Answer Request(int port, const std::string& raw, int timeoutMs = 5000) {
  int fd = Connect(port, timeoutMs);
  if (fd < 0) return {};
  Answer a;
  if (SendAll(fd, raw)) a = ReadAnswer(fd);
  ::close(fd);
  return a;
}

inline Answer Get(int port, const std::string& path, int timeoutMs = 5000) {
  return Request(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", timeoutMs);
}

}  // namespace http_test
