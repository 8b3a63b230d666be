/*
 * Serves a fixed map of GET routes over HTTP on one io_context thread. Start binds the listener
 * and starts the accept loop. Each accepted socket becomes a Session that reads one request
 * without a body, calls the matching route, writes one reply and closes, so each connection
 * carries a single request. Sessions count themselves in connections; at the limit, accepting
 * pauses until a session ends. The destructor posts the acceptor's close, stops the io_context and
 * joins the thread.
 */
#include "status/server.h"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <thread>

namespace status {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Members that sessions reach come before the io_context: its destruction destroys the
// sessions still pending, which then still find them.
// Everything but the thread is touched on the server's thread only.
struct Server::Impl {
  std::map<std::string, Route> routes;
  ServerLimits limits;
  // Raised in Session's constructor and lowered in its destructor, both on the server's thread.
  size_t connections = 0;
  bool acceptPaused = false;  // every slot taken: accepting again when one frees
  bool stopping = false;
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  std::string address;
  std::thread thread;

  void accept();
  void sessionEnded();
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Server::Impl& server) : stream_(std::move(socket)), server_(server) {
    ++server_.connections;
  }
  ~Session() { server_.sessionEnded(); }

  void Run() {
    parser_.emplace();
    parser_->header_limit(8 * 1024);
    // With a body limit of zero, a request carrying a body fails with body_limit and is answered
    // 413.
    parser_->body_limit(0);
    // One deadline covers the whole read; when it expires the read fails and onRead closes the
    // socket.
    stream_.expires_after(server_.limits.requestDeadline);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->onRead(ec); });
  }

 private:
  void onRead(beast::error_code ec) {
    if (ec == http::error::body_limit) return reply(http::status::payload_too_large, "text/plain", "request too large\n");
    if (ec) return close();  // timed out, malformed, too large or gone
    const auto& req = parser_->get();
    if (req.method() != http::verb::get && req.method() != http::verb::head)
      return reply(http::status::method_not_allowed, "text/plain", "only GET is served\n");
    std::string_view target = req.target();
    // The query string plays no part in routing, so /status?x=1 finds /status.
    if (auto q = target.find('?'); q != std::string_view::npos) target = target.substr(0, q);
    auto it = server_.routes.find(std::string(target));
    if (it == server_.routes.end()) return reply(http::status::not_found, "text/plain", "not found\n");
    Reply r;
    try {
      // A throwing route gets a 500 here instead of unwinding into the io_context's run loop.
      r = it->second();
    } catch (const std::exception& e) {
      return reply(http::status::internal_server_error, "text/plain", "internal error\n");
    }
    // head_ is set only on this path, so every error reply is written with its body.
    head_ = req.method() == http::verb::head;
    reply(http::status::ok, r.contentType, std::move(r.body));
  }

  void reply(http::status status, std::string contentType, std::string body) {
    res_.result(status);
    res_.version(11);
    res_.set(http::field::server, "velmora");
    res_.set(http::field::content_type, contentType);
    res_.set(http::field::cache_control, "no-store");
    res_.set("X-Content-Type-Options", "nosniff");
    res_.set(http::field::connection, "close");
    if (status == http::status::method_not_allowed) res_.set(http::field::allow, "GET, HEAD");
    if (contentType.rfind("text/html", 0) == 0)
      res_.set("Content-Security-Policy",
               "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; connect-src 'self'; "
               "base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    res_.body() = std::move(body);
    // Content-Length is set from the full body before a HEAD reply drops it, so HEAD reports the
    // length GET would send.
    res_.prepare_payload();
    if (head_) res_.body().clear();
    res_.keep_alive(false);
    stream_.expires_after(server_.limits.writeDeadline);
    if (head_) {
      // The serializer is a member, so it outlives the asynchronous header write.
      sr_.emplace(res_);
      http::async_write_header(stream_, *sr_, [self = shared_from_this()](beast::error_code, size_t) { self->close(); });
      return;
    }
    http::async_write(stream_, res_, [self = shared_from_this()](beast::error_code, size_t) { self->close(); });
  }

  void close() {
    beast::error_code ec;
    // Errors are ignored because the peer may already be gone. Once the last handler holding self
    // returns, the destructor frees the connection slot.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.socket().close(ec);
  }

  beast::tcp_stream stream_;
  Server::Impl& server_;
  beast::flat_buffer buffer_{16 * 1024};
  std::optional<http::request_parser<http::empty_body>> parser_;
  http::response<http::string_body> res_;
  std::optional<http::response_serializer<http::string_body>> sr_;
  bool head_ = false;
};

}  // namespace

void Server::Impl::accept() {
  if (stopping) return;
  if (connections >= limits.maxConnections) {
    // Without a pending async_accept, new connections wait in the kernel's listen backlog until
    // sessionEnded calls accept again.
    acceptPaused = true;  // the next connections wait in the listening queue
    return;
  }
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    // operation_aborted follows the acceptor's close in the destructor; no further accept is
    // queued then.
    if (ec == asio::error::operation_aborted || stopping) return;
    if (!ec) std::make_shared<Session>(std::move(socket), *this)->Run();
    // Other accept errors still queue the next accept.
    accept();
  });
}

void Server::Impl::sessionEnded() {
  --connections;
  if (acceptPaused && !stopping) {
    acceptPaused = false;
    accept();
  }
}

utils::Result<std::unique_ptr<Server>> Server::Start(const ListenAddress& address, std::map<std::string, Route> routes,
                                                     ServerLimits limits) {
  auto impl = std::make_unique<Impl>();
  impl->routes = std::move(routes);
  impl->limits = limits;
  beast::error_code ec;
  // The host must be a literal IPv4 or IPv6 address; make_address resolves no names.
  const auto ip = asio::ip::make_address(address.host, ec);
  if (ec) return {nullptr, utils::Error("status page: " + ec.message())};
  const tcp::endpoint endpoint(ip, address.port);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return {nullptr, utils::Error("status page: cannot listen on " + address.host + ":" +
                                        std::to_string(address.port) + ": " + ec.message())};
  // The bound endpoint is read back so that a port of 0 reports the port the system chose.
  const auto bound = impl->acceptor.local_endpoint();
  const std::string host = bound.address().is_v6() ? "[" + bound.address().to_string() + "]" : bound.address().to_string();
  impl->address = "http://" + host + ":" + std::to_string(bound.port());
  impl->accept();
  // The thread takes a raw pointer because the Server owns Impl, and its destructor joins the
  // thread before Impl is destroyed.
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] {
    for (;;) {
      try {
        // run returns once stopped or out of work; if a handler throws, the loop calls run again.
        raw->ioc.run();
        return;
      } catch (...) {
        // A route or handler that threw: keep serving.
      }
    }
  });
  return {std::unique_ptr<Server>(new Server(std::move(impl))), utils::Error()};
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  // Closing the acceptor is posted because the acceptor and stopping are touched only on the
  // server's thread.
  asio::post(impl_->ioc, [impl = impl_.get()] {
    impl->stopping = true;
    beast::error_code ec;
    impl->acceptor.close(ec);
  });
  impl_->ioc.stop();
  // After the join nothing runs on the server's thread, so the write below races with nothing.
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->stopping = true;  // the sessions the io_context still holds end without accepting
}

std::string Server::Address() const { return impl_->address; }

}  // namespace status
