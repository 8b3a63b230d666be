#pragma once
// Connection set-up shared by the REST client and the streams: TCP (through
// the environment's HTTPS proxy when one applies), TLS with certificate and
// host name verification against the system trust store, and a helper that
// drives one asynchronous operation to completion on the calling thread so
// that the caller's time limits apply. Nothing here holds state or a lock:
// each call works on the caller's own io_context and stream.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "client/url.h"
#include "base/result.h"

namespace client::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Starts an operation with a completion handler and runs ioc until that
// handler has been called. Returns the operation's error code.
//
// With a cancel flag: once the flag is set and ioc.stop() has been called
// (from any thread), RunOp returns operation_aborted at once. The operation
// is then abandoned with its handler still queued: ioc must not be run again,
// only destroyed (after the objects the operation works on).
template <class Start>
beast::error_code RunOp(asio::io_context& ioc, Start&& start, const std::atomic<bool>* cancelled = nullptr) {
  beast::error_code result;
  bool done = false;
  start([&](beast::error_code ec, auto&&...) {
    result = ec;
    done = true;
  });
  ioc.restart();
  while (!done) {
    // The flag is read after restart(): a stop() that restart() undid is still seen.
    if (cancelled && cancelled->load()) return asio::error::operation_aborted;
    if (ioc.run_one() == 0) return asio::error::operation_aborted;
  }
  return result;
}

// Connects s to the address (or to the proxy, then CONNECT through it),
// giving up at deadline. Error texts name the step that failed (resolve,
// connect, proxy CONNECT) and never carry the proxy's credentials. The name is
// resolved asynchronously, so that a cancel flag (see RunOp) ends every step.
utils::Error ConnectTCP(asio::io_context& ioc, beast::tcp_stream& s, const URL& url, Clock::time_point deadline,
                        const std::atomic<bool>* cancelled = nullptr);

// A client TLS context that verifies peers against the default trust store
// (SSL_CERT_FILE and SSL_CERT_DIR apply).
utils::Result<std::shared_ptr<ssl::context>> NewTLSContext();

// Sends host as SNI on the TLS connection, unless it is an IP address.
utils::Error SetSNI(SSL* handle, const std::string& host);

// Before the handshake: the peer's certificate must verify and name host; SNI as above.
template <class TLSStream>
utils::Error PrepareTLSStream(TLSStream& s, const std::string& host) {
  s.set_verify_mode(ssl::verify_peer);
  s.set_verify_callback(ssl::host_name_verification(host));
  return SetSNI(s.native_handle(), host);
}

// Whether a failure on a reused connection means the peer had closed it.
bool ClosedByPeer(const beast::error_code& ec);

}  // namespace client::detail
