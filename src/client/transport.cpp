#include "client/transport.h"

#include <boost/beast/http.hpp>

namespace client::detail {

namespace http = beast::http;

// Opens the TCP connection to the host, or through an HTTPS proxy when the environment names one.
// The function sends CONNECT and accepts only a 200 response with no extra bytes. It also builds a
// verifying TLS client context, sets SNI for names, and classifies errors that mean the peer
// closed the connection.
utils::Error ConnectTCP(asio::io_context& ioc, beast::tcp_stream& s, const URL& url, Clock::time_point deadline,
                        const std::atomic<bool>* cancelled) {
  std::optional<Proxy> proxy = ProxyFor(url.Host);
  const std::string& host = proxy ? proxy->Host : url.Host;
  const std::string& port = proxy ? proxy->Port : url.Port;

  tcp::resolver resolver(ioc);
  tcp::resolver::results_type results;
  beast::error_code ec = RunOp(
      ioc,
      [&](auto h) {
        resolver.async_resolve(host, port,
                               [&results, h = std::move(h)](beast::error_code e, tcp::resolver::results_type r) mutable {
                                 results = std::move(r);
                                 h(e);
                               });
      },
      cancelled);
  if (ec) return utils::Error("resolve " + host + ": " + ec.message());

  // The deadline is set on s, so it limits the connect and the CONNECT exchange that follow.
  s.expires_at(deadline);
  ec = RunOp(ioc, [&](auto h) { s.async_connect(results, std::move(h)); }, cancelled);
  if (ec) return utils::Error(std::string(proxy ? "connect to proxy: " : "connect: ") + ec.message());
  // Requests are small and answered at once: each write leaves now, not after the peer's
  // acknowledgement of the one before (a request over TLS is written in several records).
  beast::error_code ignored;
  s.socket().set_option(asio::ip::tcp::no_delay(true), ignored);
  if (!proxy) return {};

  // An IPv6 literal is bracketed in the authority, e.g. host "fe80::1", port "443" gives
  // "[fe80::1]:443".
  std::string authority = url.Host.find(':') != std::string::npos ? "[" + url.Host + "]:" + url.Port
                                                                    : url.Host + ":" + url.Port;
  http::request<http::empty_body> req{http::verb::connect, authority, 11};
  req.set(http::field::host, authority);
  if (!proxy->Authorization.empty()) req.set(http::field::proxy_authorization, proxy->Authorization);
  ec = RunOp(ioc, [&](auto h) { http::async_write(s, req, std::move(h)); }, cancelled);
  if (ec) return utils::Error("proxy CONNECT: " + ec.message());
  beast::flat_buffer buf;
  http::response_parser<http::empty_body> parser;
  // A response to CONNECT has no body, so the parser reads only the header.
  parser.skip(true);
  ec = RunOp(ioc, [&](auto h) { http::async_read(s, buf, parser, std::move(h)); }, cancelled);
  if (ec) return utils::Error("proxy CONNECT: " + ec.message());
  if (parser.get().result_int() != 200)
    return utils::Error("proxy CONNECT refused with status " + std::to_string(parser.get().result_int()));
  // Bytes after the response would belong to the tunnel but would stay in this local buffer and be
  // lost.
  if (buf.size() != 0) return utils::Error("proxy CONNECT: unexpected data after the response");
  return {};
}

utils::Result<std::shared_ptr<ssl::context>> NewTLSContext() {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  beast::error_code ec;
  ctx->set_default_verify_paths(ec);
  if (ec) return utils::Fail<std::shared_ptr<ssl::context>>("TLS trust store: " + ec.message());
  ctx->set_verify_mode(ssl::verify_peer);
  return utils::Ok(std::move(ctx));
}

utils::Error SetSNI(SSL* handle, const std::string& host) {
  beast::error_code ec;
  asio::ip::make_address(host, ec);
  // make_address succeeds only for an IPv4 or IPv6 literal, and SNI is sent only for names.
  bool isAddress = !ec;
  if (!isAddress && !SSL_set_tlsext_host_name(handle, host.c_str())) return utils::Error("TLS: cannot set SNI");
  return {};
}

bool ClosedByPeer(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::broken_pipe || ec == asio::error::connection_aborted ||
         ec == asio::ssl::error::stream_truncated;
}

}  // namespace client::detail
