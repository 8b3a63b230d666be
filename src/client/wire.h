#pragma once
// One connected socket of a stream, read and written without blocking, in
// plain text or through TLS (OpenSSL on the socket itself), and the waits
// around it: for the socket to become readable or writable, for a deadline,
// or for a wake-up from another thread (an eventfd).
//
// A Wire belongs to one thread at a time (the opening caller's, then the
// reading thread's); the wake-up eventfd is the caller's (any thread may write
// to it, see WakeUp), and outlives the Wire. No locks.
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

#include "base/result.h"

namespace client::detail {

class Wire {
 public:
  // What a read or write did: moved bytes, found nothing to move yet (wait for the
  // socket: readable, or writable for TLS's own needs), or ended.
  enum class IO { kDone, kWantRead, kWantWrite, kClosed, kError };
  using Clock = std::chrono::steady_clock;

  // Takes a connected socket (made non-blocking here, closed by the destructor) and the
  // eventfd whose wake-ups end a wait (not owned).
  Wire(int fd, int wakeFd);
  ~Wire();
  Wire(const Wire&) = delete;
  Wire& operator=(const Wire&) = delete;
  bool Ok() const { return fd_ >= 0 && wakeFd_ >= 0; }
  int Fd() const { return fd_; }

  // Turns the connection into TLS: the server's certificate must verify against ctx's trust
  // and name host (or be for the IP address host); host goes as SNI unless an address.
  // Handshakes until the deadline; cancelled: a wake-up with *cancelled set ends it.
  utils::Error StartTLS(SSL_CTX* ctx, const std::string& host, Clock::time_point deadline,
                        const std::atomic<bool>* cancelled);

  // Reads up to n bytes into buf; got: how many (kDone only).
  IO Read(char* buf, std::size_t n, std::size_t& got);
  // Writes up to n bytes of buf; put: how many (kDone only).
  IO Write(const char* buf, std::size_t n, std::size_t& put);
  // TLS: bytes already read from the socket and not handed out yet (no wait needed for them).
  bool Buffered() const;
  // Writes all of buf, waiting until the deadline; false when it cannot.
  bool WriteAll(const char* buf, std::size_t n, Clock::time_point deadline, const std::atomic<bool>* cancelled);

  // Waits until the socket is readable (and writable too, if asked), a wake-up came, or
  // timeoutMs passed (-1: no limit). Returns false on a wake-up (consumed) or timeout.
  bool Wait(bool readable, bool writable, int timeoutMs);
  // Waits for what `io` asks (readable or writable) until the deadline; false on a
  // timeout or a cancel (a wake-up with *cancelled set).
  bool WaitFor(IO io, Clock::time_point deadline, const std::atomic<bool>* cancelled);

  // The text of the last kError (the system's or TLS's words).
  const std::string& ErrorText() const { return error_; }
  // Ends TLS politely (one attempt, no wait) and closes the socket's sending side.
  void ShutdownSend();

 private:
  IO sslResult(int ret, const char* what);

  int fd_ = -1;
  int wakeFd_ = -1;
  SSL* ssl_ = nullptr;
  std::string error_;
};

// Any thread: ends the current or the next Wait of the Wires on this eventfd.
void WakeUp(int wakeFd);

}  // namespace client::detail
