/*
 * Implements Wire, a non-blocking socket that is read and written either straight through
 * recv/send or, once StartTLS succeeds, through an OpenSSL session on the same descriptor; whether
 * ssl_ is set picks the path. Read and Write never block: when nothing can move they return
 * kWantRead or kWantWrite, and the caller then calls WaitFor. WaitFor polls the socket together
 * with the wake-up eventfd and polls again after each wake-up until the deadline passes or the
 * cancel flag is seen. sslResult maps OpenSSL outcomes onto the same IO values and leaves the
 * words of a failure in error_, which ErrorText hands out.
 */
#include "client/wire.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace client::detail {

namespace {

// inet_pton writes at most 16 bytes, so one in6_addr-sized buffer serves both families; the answer
// decides whether StartTLS checks the certificate for an IP address or for a name.
bool isAddress(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// The first queued OpenSSL error in words (emptying the queue), or fallback.
std::string sslErrorText(const char* fallback) {
  unsigned long e = ERR_get_error();
  if (!e) return fallback;
  char text[256];
  ERR_error_string_n(e, text, sizeof text);
  // Clearing the rest of the queue keeps older entries from surfacing in a later call's message.
  ERR_clear_error();
  // "error:0A000086:SSL routines::certificate verify failed" -> the part after the last ':'.
  const char* reason = std::strrchr(text, ':');
  return reason && reason[1] ? std::string(reason + 1) : std::string(text);
}

// Rounds up by one millisecond so poll does not return just short of the deadline and spin. For
// example, 2.4 ms left gives count 2 and a wait of 3. The cap at 1,000,000 ms keeps the cast to
// int safe, and WaitFor simply polls again. A past deadline gives 0, which WaitFor treats as a
// timeout.
int msUntil(Wire::Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Wire::Clock::now()).count();
  if (left <= 0) return 0;
  return left > 1000000 ? 1000000 : static_cast<int>(left) + 1;
}

}  // namespace

Wire::Wire(int fd, int wakeFd) : fd_(fd), wakeFd_(wakeFd) {
  // With a negative fd nothing is configured and Ok() reports false.
  if (fd_ < 0) return;
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

Wire::~Wire() {
  // The SSL object refers to fd_, so it is freed before the descriptor is closed.
  if (ssl_) SSL_free(ssl_);
  if (fd_ >= 0) ::close(fd_);
}

utils::Error Wire::StartTLS(SSL_CTX* ctx, const std::string& host, Clock::time_point deadline,
                            const std::atomic<bool>* cancelled) {
  ssl_ = SSL_new(ctx);
  if (!ssl_ || !SSL_set_fd(ssl_, fd_)) return utils::Error("TLS: " + sslErrorText("cannot set up"));
  // Partial writes make SSL_write_ex report a byte count the way send does. The moving-buffer mode
  // allows a retry after kWantWrite to pass a different pointer to the same bytes.
  SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // Read-ahead can leave decrypted bytes inside OpenSSL that poll cannot see; Buffered exists for
  // that case.
  SSL_set_read_ahead(ssl_, 1);
  SSL_set_verify(ssl_, SSL_VERIFY_PEER, nullptr);
  // An IP host is verified against the certificate's address entries and is not sent as SNI.
  if (isAddress(host)) {
    if (!X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str())) return utils::Error("TLS: bad address");
  } else {
    SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (!SSL_set1_host(ssl_, host.c_str()) || !SSL_set_tlsext_host_name(ssl_, host.c_str()))
      return utils::Error("TLS: cannot set the host name");
  }
  // Emptying the queue first means sslResult reports only errors from this handshake.
  ERR_clear_error();
  for (;;) {
    const int r = SSL_connect(ssl_);
    if (r == 1) return {};
    IO io = sslResult(r, "handshake");
    if (io == IO::kClosed) return utils::Error("TLS handshake: the connection was closed");
    if (io == IO::kError) return utils::Error("TLS handshake: " + error_);
    if (!WaitFor(io, deadline, cancelled))
      return utils::Error(cancelled && cancelled->load() ? "TLS handshake: cancelled" : "TLS handshake: timed out");
  }
}

Wire::IO Wire::sslResult(int ret, const char* what) {
  switch (SSL_get_error(ssl_, ret)) {
    case SSL_ERROR_WANT_READ: return IO::kWantRead;
    case SSL_ERROR_WANT_WRITE: return IO::kWantWrite;
    case SSL_ERROR_ZERO_RETURN: return IO::kClosed;
    case SSL_ERROR_SYSCALL:
      // A syscall error with errno 0 or EAGAIN means the peer dropped the connection without a TLS
      // close; Read and Write zero errno beforehand so this test holds.
      if (errno == 0 || errno == EAGAIN) {
        error_ = std::string(what) + ": stream truncated";
        return IO::kError;
      }
      error_ = std::strerror(errno);
      return IO::kError;
    default: {
      // Covers protocol failures; adding the verify result names the certificate problem when
      // there is one.
      long verify = SSL_get_verify_result(ssl_);
      error_ = sslErrorText(what);
      if (verify != X509_V_OK) error_ += std::string(" (") + X509_verify_cert_error_string(verify) + ")";
      return IO::kError;
    }
  }
}

Wire::IO Wire::Read(char* buf, std::size_t n, std::size_t& got) {
  if (ssl_) {
    ERR_clear_error();
    errno = 0;
    const int r = SSL_read_ex(ssl_, buf, n, &got);
    return r == 1 ? IO::kDone : sslResult(r, "read");
  }
  for (;;) {
    const ssize_t r = ::recv(fd_, buf, n, 0);
    if (r > 0) {
      got = static_cast<std::size_t>(r);
      return IO::kDone;
    }
    // recv returns 0 only when the peer has shut down its sending side.
    if (r == 0) return IO::kClosed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return IO::kWantRead;
    error_ = std::strerror(errno);
    return IO::kError;
  }
}

Wire::IO Wire::Write(const char* buf, std::size_t n, std::size_t& put) {
  if (ssl_) {
    ERR_clear_error();
    errno = 0;
    const int r = SSL_write_ex(ssl_, buf, n, &put);
    return r == 1 ? IO::kDone : sslResult(r, "write");
  }
  for (;;) {
    // With MSG_NOSIGNAL a write to a closed peer fails with EPIPE instead of raising SIGPIPE.
    const ssize_t r = ::send(fd_, buf, n, MSG_NOSIGNAL);
    if (r >= 0) {
      put = static_cast<std::size_t>(r);
      return IO::kDone;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return IO::kWantWrite;
    error_ = std::strerror(errno);
    return IO::kError;
  }
}

bool Wire::Buffered() const { return ssl_ && SSL_has_pending(ssl_); }

// One deadline covers every wait of the whole write. With n == 0 it returns true at once.
bool Wire::WriteAll(const char* buf, std::size_t n, Clock::time_point deadline, const std::atomic<bool>* cancelled) {
  while (n > 0) {
    std::size_t put = 0;
    IO io = Write(buf, n, put);
    if (io == IO::kDone) {
      buf += put;
      n -= put;
      continue;
    }
    if (io == IO::kClosed || io == IO::kError) return false;
    if (!WaitFor(io, deadline, cancelled)) return false;
  }
  return true;
}

bool Wire::Wait(bool readable, bool writable, int timeoutMs) {
  pollfd fds[2] = {{fd_, static_cast<short>((readable ? POLLIN : 0) | (writable ? POLLOUT : 0)), 0},
                   {wakeFd_, POLLIN, 0}};
  int r;
  do {
    r = ::poll(fds, 2, timeoutMs);
  } while (r < 0 && errno == EINTR);
  // Zero is a timeout; any other poll failure also returns false.
  if (r <= 0) return false;
  // A wake-up wins even if the socket is ready too. Reading the eventfd resets its counter, so the
  // same wake-up does not end the next Wait.
  if (fds[1].revents) {
    uint64_t count;
    [[maybe_unused]] auto ignored = ::read(wakeFd_, &count, sizeof count);
    return false;
  }
  return true;
}

bool Wire::WaitFor(IO io, Clock::time_point deadline, const std::atomic<bool>* cancelled) {
  for (;;) {
    if (cancelled && cancelled->load()) return false;
    const int left = msUntil(deadline);
    if (left == 0) return false;
    // Only kWantWrite waits for writable; every other value waits for readable.
    if (Wait(io != IO::kWantWrite, io == IO::kWantWrite, left)) return true;
  }
}

void WakeUp(int wakeFd) {
  const uint64_t one = 1;
  // Each write adds 1 to the eventfd counter, so several wake-ups before a Wait end just that one
  // wait.
  [[maybe_unused]] auto ignored = ::write(wakeFd, &one, sizeof one);
}

// The read side stays open so the peer's answer can still be read; the destructor closes the
// descriptor.
void Wire::ShutdownSend() {
  if (ssl_) {
    ERR_clear_error();
    SSL_shutdown(ssl_);
  }
  ::shutdown(fd_, SHUT_WR);
}

}  // namespace client::detail
