#pragma once
// Small loopback servers standing in for the exchange in these tests: a
// WebSocket server that plays a script on one connection, one that plays a
// script on every connection, a TCP server that never answers, and an HTTP
// server that answers requests with a handler (keep-alive unless told otherwise), each
// connection at once on a thread of its own.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace standin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Polls cond until it holds or the deadline passes.
template <class F>
bool WaitFor(F&& cond, std::chrono::seconds limit = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Wakes a blocking accept on acceptor with a connection of our own, so that its thread
// sees the stop (the connection is dropped at once).
inline void WakeAccept(asio::io_context& ioc, const tcp::acceptor& acceptor) {
  beast::error_code ec;
  tcp::socket s(ioc);
  s.connect(acceptor.local_endpoint(), ec);
}

class WsServer {
 public:
  using WS = websocket::stream<tcp::socket>;
  using Script = std::function<void(WS&)>;

  explicit WsServer(Script script)
      : acceptor_(ioc_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), script_(std::move(script)) {
    thread_ = std::thread([this] {
      try {
        tcp::socket sock(ioc_);
        acceptor_.accept(sock);
        WS ws(std::move(sock));
        beast::flat_buffer buf;
        http::request<http::string_body> req;
        http::read(ws.next_layer(), buf, req);
        target_.set_value(std::string(req.target()));
        ws.accept(req);
        script_(ws);
      } catch (...) {
      }
    });
  }
  ~WsServer() {
    WakeAccept(ioc_, acceptor_);  // when no client came
    if (thread_.joinable()) thread_.join();
  }
  std::string Address() const { return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  std::string Target() { return target_.get_future().get(); }

  // Reads until the client goes away.
  static void Drain(WS& ws) {
    beast::flat_buffer b;
    beast::error_code ec;
    while (!ec) ws.read(b, ec);
  }

 private:
  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  Script script_;
  std::promise<std::string> target_;
  std::thread thread_;
};

// Accepts WebSocket connections until destroyed; connection i (0 for the first) plays
// script(ws, i) on a thread of its own. Scripts must end when the client goes away.
class WsListener {
 public:
  using WS = WsServer::WS;
  using Script = std::function<void(WS&, int)>;

  explicit WsListener(Script script)
      : acceptor_(ioc_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), script_(std::move(script)) {
    thread_ = std::thread([this] {
      for (int i = 0;; ++i) {
        tcp::socket sock(ioc_);
        beast::error_code ec;
        acceptor_.accept(sock, ec);
        if (ec || stopping_) return;
        std::lock_guard lock(mu_);
        ++accepted_;
        sessions_.emplace_back([this, i, sock = std::move(sock)]() mutable {
          try {
            WS ws(std::move(sock));
            ws.accept();
            script_(ws, i);
          } catch (...) {
          }
        });
      }
    });
  }
  ~WsListener() {
    stopping_ = true;
    WakeAccept(ioc_, acceptor_);
    if (thread_.joinable()) thread_.join();
    for (auto& t : sessions_) t.join();
  }
  std::string Address() const { return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  int Accepted() {
    std::lock_guard lock(mu_);
    return accepted_;
  }

 private:
  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  Script script_;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  int accepted_ = 0;
  std::vector<std::thread> sessions_;
  std::thread thread_;
};

// Accepts TCP connections and never answers (a handshake that hangs) until destroyed.
class SilentTcpServer {
 public:
  SilentTcpServer() : acceptor_(ioc_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this] {
      for (;;) {
        tcp::socket sock(ioc_);
        beast::error_code ec;
        acceptor_.accept(sock, ec);
        if (ec || stopping_) return;
        std::lock_guard lock(mu_);
        held_.push_back(std::move(sock));
      }
    });
  }
  ~SilentTcpServer() {
    stopping_ = true;
    WakeAccept(ioc_, acceptor_);
    if (thread_.joinable()) thread_.join();
  }
  std::string Address() const { return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  size_t Held() {
    std::lock_guard lock(mu_);
    return held_.size();
  }

 private:
  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::vector<tcp::socket> held_;
  std::thread thread_;
};

struct Reply {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  Reply() = default;
  Reply(unsigned status, std::string body, bool closeAfter = false, bool dropRequest = false, Headers headers = {})
      : status(status), body(std::move(body)), closeAfter(closeAfter), dropRequest(dropRequest),
        headers(std::move(headers)) {}

  unsigned status = 200;
  std::string body;
  bool closeAfter = false;    // close the connection after answering, without saying so
  bool dropRequest = false;   // close the connection without answering
  Headers headers;            // more header fields
};

// Serves each connection on a thread of its own (a client keeps two: its order connection
// and the other), until destroyed; the destructor cuts the connections still open.
class HttpServer {
 public:
  using Handler = std::function<Reply(const http::request<http::string_body>&)>;

  explicit HttpServer(Handler h)
      : acceptor_(ioc_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), handler_(std::move(h)) {
    thread_ = std::thread([this] {
      for (;;) {
        auto sock = std::make_shared<tcp::socket>(ioc_);
        beast::error_code ec;
        acceptor_.accept(*sock, ec);
        if (ec || stopping_) return;
        std::lock_guard lock(mu_);
        ++connections_;
        open_.push_back(sock);
        sessions_.emplace_back([this, sock] {
          serve(*sock);
          std::lock_guard lock(mu_);
          beast::error_code ignored;
          sock->close(ignored);
          ++closed_;
        });
      }
    });
  }
  ~HttpServer() {
    stopping_ = true;
    WakeAccept(ioc_, acceptor_);
    if (thread_.joinable()) thread_.join();
    {
      std::lock_guard lock(mu_);
      for (auto& sock : open_) {
        beast::error_code ignored;
        if (sock->is_open()) sock->shutdown(tcp::socket::shutdown_both, ignored);
      }
    }
    for (auto& t : sessions_) t.join();
  }
  std::string Address() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int Connections() {
    std::lock_guard lock(mu_);
    return connections_;
  }
  // Connections this server has closed (after answering or dropping).
  int Closed() {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  void serve(tcp::socket& sock) {
    beast::flat_buffer buf;
    for (;;) {
      http::request<http::string_body> req;
      beast::error_code ec;
      http::read(sock, buf, req, ec);
      if (ec) return;
      Reply r = handler_(req);
      if (r.dropRequest) return;
      http::response<http::string_body> res{static_cast<http::status>(r.status), 11};
      res.set(http::field::content_type, "application/json");
      for (const auto& [name, value] : r.headers) res.set(name, value);
      res.keep_alive(true);
      res.body() = r.body;
      res.prepare_payload();
      http::write(sock, res, ec);
      if (ec || r.closeAfter) return;
    }
  }

  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  unsigned short port_ = acceptor_.local_endpoint().port();
  Handler handler_;
  std::mutex mu_;  // guards the counts and open_; sessions_ is the accepting thread's until it ends
  int connections_ = 0;
  int closed_ = 0;
  std::vector<std::shared_ptr<tcp::socket>> open_;
  std::vector<std::thread> sessions_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace standin
