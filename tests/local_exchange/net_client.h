#pragma once
// Blocking loopback clients for the local exchange's server tests: HTTP
// requests and a WebSocket client whose reads give up after a timeout.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <map>
#include <string>

namespace localx_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

class WsClient {
 public:
  // rcvbuf > 0 shrinks the client's socket receive buffer (a consumer that
  // holds little in the kernel).
  WsClient(uint16_t port, const std::string& target, int rcvbuf = 0) : ws_(ioc_) {
    tcp::socket& s = ws_.next_layer();
    s.open(tcp::v4());
    if (rcvbuf > 0) s.set_option(asio::socket_base::receive_buffer_size(rcvbuf));
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::pong) return;
      ++pongs_;
      if (end_read_on_pong_) ioc_.stop();  // Read gives up now, as at its timeout
    });
    ws_.handshake("127.0.0.1", target, ec_);
  }
  beast::error_code handshake_error() const { return ec_; }
  void SetReadTimeout(int ms) { timeout_ = std::chrono::milliseconds(ms); }
  // From now on a Read also ends, with "" as at its timeout, as soon as a pong has come: a
  // check for a pong waits no longer than the pong takes.
  void EndReadOnPong() { end_read_on_pong_ = true; }
  // The next message, or "" on error or when none came in time (error in
  // last_error(); after a timeout the connection is no longer usable).
  std::string Read() {
    beast::flat_buffer buf;
    bool done = false;
    ws_.async_read(buf, [&](beast::error_code ec, size_t) {
      ec_ = ec;
      done = true;
    });
    ioc_.restart();
    ioc_.run_for(timeout_);
    if (!done) {
      beast::error_code ignored;
      ws_.next_layer().cancel(ignored);
      ioc_.restart();
      ioc_.run();
      ec_ = asio::error::timed_out;
    }
    if (ec_) return "";
    return beast::buffers_to_string(buf.data());
  }
  // The next message without a time limit (cheaper: no timer), "" on error.
  std::string ReadBlocking() {
    beast::flat_buffer buf;
    ws_.read(buf, ec_);
    return ec_ ? "" : beast::buffers_to_string(buf.data());
  }
  void Ping() { ws_.ping({}, ec_); }
  int pongs() const { return pongs_; }
  beast::error_code last_error() const { return ec_; }
  websocket::close_reason close_reason() const { return ws_.reason(); }
  // Closes the TCP connection without a close handshake.
  void Hangup() {
    beast::error_code ec;
    ws_.next_layer().close(ec);
  }

 private:
  asio::io_context ioc_;
  websocket::stream<tcp::socket> ws_;
  beast::error_code ec_;
  std::chrono::milliseconds timeout_{5000};
  int pongs_ = 0;
  bool end_read_on_pong_ = false;
};

struct HttpReply {
  int status = 0;  // 0: no answer (error in ec)
  std::string body;
  std::map<std::string, std::string> headers;
  beast::error_code ec;
};

inline HttpReply Http(uint16_t port, http::verb verb, const std::string& target, const std::string& body = "",
                      const std::map<std::string, std::string>& headers = {}) {
  asio::io_context ioc;
  tcp::socket s(ioc);
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  http::request<http::string_body> req{verb, target, 11};
  req.set(http::field::host, "127.0.0.1");
  for (const auto& [k, v] : headers) req.set(k, v);
  req.body() = body;
  req.prepare_payload();
  http::write(s, req);
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  HttpReply out;
  http::read(s, buf, res, out.ec);
  if (out.ec) return out;
  out.status = static_cast<int>(res.result_int());
  out.body = res.body();
  for (const auto& f : res) out.headers[std::string(f.name_string())] = std::string(f.value());
  return out;
}

}  // namespace localx_test
