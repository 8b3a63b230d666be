/*
 * Makes each POST on a fresh single-threaded io_context. It connects within the deadline, performs
 * a TLS handshake for https, then writes the request and reads the answer through RunOp, which
 * watches aborted_. The running context is published in running_ under mu_ so Abort, on another
 * thread, can stop it. aborted_ stays set, so every later Post returns "stopped" before
 * connecting.
 */
#include "notify/transport.h"

#include <boost/beast/http.hpp>

#include "client/transport.h"

namespace notify {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using client::detail::RunOp;

namespace {

std::string hostHeader(const client::URL& u) {
  // A host containing ':' is an IPv6 literal and gets brackets: "::1" on port 8080 gives
  // "[::1]:8080".
  std::string host = u.Host.find(':') != std::string::npos ? "[" + u.Host + "]" : u.Host;
  // The port is left out when it is the scheme's default, as for https on 443.
  const bool defaultPort = (u.TLS && u.Port == "443") || (!u.TLS && u.Port == "80");
  return defaultPort ? host : host + ":" + u.Port;
}

// Writes the request and reads the answer on an open stream.
template <class Stream>
PostResult exchange(asio::io_context& ioc, Stream& s, const client::URL& u, const std::string& body,
                    const std::atomic<bool>* aborted) {
  http::request<http::string_body> req{http::verb::post, u.Target, 11};
  req.set(http::field::host, hostHeader(u));
  req.set(http::field::user_agent, "velmora");
  req.set(http::field::content_type, "application/json");
  req.set(http::field::connection, "close");
  req.body() = body;
  req.prepare_payload();
  PostResult r;
  if (auto ec = RunOp(ioc, [&](auto h) { http::async_write(s, req, std::move(h)); }, aborted); ec) {
    r.err = utils::Error("send: " + ec.message());
    return r;
  }
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Caps the answer body at 64 KiB; a larger body fails the read and is reported as a receive
  // error.
  parser.body_limit(64 * 1024);
  if (auto ec = RunOp(ioc, [&](auto h) { http::async_read(s, buffer, parser, std::move(h)); }, aborted); ec) {
    r.err = utils::Error("receive: " + ec.message());
    return r;
  }
  r.status = parser.get().result_int();
  // Redirects are not followed: any 3xx is an error, and Retryable decides whether deliver tries
  // again.
  if (r.status >= 300) r.err = utils::Error("answered HTTP " + std::to_string(r.status));
  return r;
}

}  // namespace

utils::Result<std::unique_ptr<HttpTransport>> HttpTransport::New(const std::string& url) {
  auto parsed = client::ParseURL(url);
  if (parsed.err) return {nullptr, parsed.err};
  std::unique_ptr<HttpTransport> t(new HttpTransport);
  t->url_ = std::move(parsed.value);
  if (t->url_.TLS) {
    auto [ctx, err] = client::detail::NewTLSContext();
    if (err) return {nullptr, err};
    t->tls_ = std::move(ctx);
  }
  return utils::Ok(std::move(t));
}

HttpTransport::~HttpTransport() = default;

void HttpTransport::Abort() {
  // The flag is set before taking the lock, so a Post that has not yet published its context sees
  // it at its check.
  aborted_.store(true);
  std::lock_guard lk(mu_);
  if (running_) running_->stop();
}

PostResult HttpTransport::Post(const std::string& body, std::chrono::steady_clock::time_point deadline) {
  auto ioc = std::make_shared<asio::io_context>(1);
  {
    std::lock_guard lk(mu_);
    // Checking and publishing under one lock means that either Abort finds running_ or this Post
    // finds aborted_.
    if (aborted_.load()) return {0, utils::Error("stopped")};
    running_ = ioc;
  }
  PostResult r;
  {
    beast::tcp_stream tcp(*ioc);
    if (auto err = client::detail::ConnectTCP(*ioc, tcp, url_, deadline, &aborted_)) {
      r.err = err;
    } else if (!tls_) {
      // One expiry for the whole stream covers the write and the read together.
      tcp.expires_at(deadline);
      r = exchange(*ioc, tcp, url_, body, &aborted_);
    } else {
      beast::ssl_stream<beast::tcp_stream> s(std::move(tcp), *tls_);
      if (auto err = client::detail::PrepareTLSStream(s, url_.Host)) {
        r.err = err;
      } else {
        beast::get_lowest_layer(s).expires_at(deadline);
        auto ec = RunOp(*ioc, [&](auto h) { s.async_handshake(ssl::stream_base::client, std::move(h)); }, &aborted_);
        if (ec)
          r.err = utils::Error("TLS handshake: " + ec.message());
        else
          r = exchange(*ioc, s, url_, body, &aborted_);
      }
    }
  }
  std::lock_guard lk(mu_);
  // Cleared before returning, so Abort never stops a context that has already finished.
  running_.reset();
  return r;
}

}  // namespace notify
