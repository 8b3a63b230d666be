/*
 * Runs the loopback listener: Start loads the optional TLS certificate and key, binds the
 * acceptor, then spawns Listen and runs the io_context on the configured number of threads. Listen
 * accepts each socket on its own strand and spawns an HttpSession coroutine for it, plain or
 * TLS-wrapped. A session reads requests in a loop, hands WebSocket upgrades to a WsSession and all
 * other requests to HandleRest, applying the answer's delay and reset switches before writing.
 * Stop closes the acceptor, stops the io_context and joins the threads.
 */
#include "server.h"

#include <boost/asio.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>

#include "json_out.h"
#include "rest.h"
#include "stream_target.h"
#include "ws_session.h"

namespace localx {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Shared by Start, Stop and Listen; Start sets tls, ssl and backlog_bytes before it spawns Listen,
// which only reads them.
struct Server::Impl {
  asio::io_context ioc{2};
  asio::ssl::context ssl{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{ioc};
  bool tls = false;
  // Makes Stop idempotent, so the destructor's Stop after an explicit one does nothing.
  bool stopped = false;
  size_t backlog_bytes = 0;
};

namespace {

// Closes at once with a reset (RST), as a connection lost mid-answer.
void ResetConnection(tcp::socket& socket) {
  beast::error_code ec;
  // Linger on with a zero timeout makes close send RST instead of a FIN; errors are ignored
  // because the socket is discarded anyway.
  socket.set_option(asio::socket_base::linger(true, 0), ec);
  socket.close(ec);
}

// Stream is either beast::tcp_stream or an ssl_stream over one; it lives in the coroutine frame
// until an upgrade moves it into a WsSession.
template <class Stream>
asio::awaitable<void> HttpSession(Exchange& ex, Stream stream, size_t backlog_bytes) {
  try {
    // Only the TLS instantiation handshakes, under a 30-second deadline, so a client that never
    // finishes it is dropped.
    if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) {
      beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(30));
      co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
    }
    beast::flat_buffer buffer;
    for (;;) {
      // Each request gets a fresh 120-second deadline; a client idle longer makes async_read
      // throw, and the catch ends the session.
      beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(120));
      // A new parser per request because a parser holds one message; the buffer outlives it so
      // bytes of a pipelined next request are kept.
      http::request_parser<http::string_body> parser;
      // A body over 4 MiB makes async_read fail and ends the connection.
      parser.body_limit(4 * 1024 * 1024);
      co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
      http::request<http::string_body> req = parser.release();

      if (websocket::is_upgrade(req)) {
        std::vector<std::string> names;
        bool combined = false;
        bool known = ParseStreamTarget(req.target(), &names, &combined);
        if (known && !ex.GetFaults().refuse_streams) {
          // The session takes the stream and keeps itself alive through shared_from_this in its
          // handlers, so this coroutine must return without touching stream again.
          std::make_shared<WsSession<Stream>>(std::move(stream), ex, std::move(names), combined, backlog_bytes)
              ->Start(std::move(req));
          co_return;
        }
        // A known path refused by the fault switch gets 403 and an unknown path 404; either way
        // the connection closes after this answer.
        http::response<http::string_body> res{known ? http::status::forbidden : http::status::not_found,
                                              req.version()};
        res.set(http::field::content_type, "application/json;charset=UTF-8");
        res.body() = ErrorJson(-1000, known ? "Stream connections are refused." : "Unknown stream path.");
        res.keep_alive(false);
        res.prepare_payload();
        co_await http::async_write(stream, res, asio::use_awaitable);
        break;
      }

      RestRequest rr;
      rr.method = std::string(req.method_string());
      rr.target = std::string(req.target());
      // Beast looks up header names case-insensitively, so any spelling of the key header is
      // found.
      if (auto it = req.find("X-MBX-APIKEY"); it != req.end()) rr.api_key = std::string(it->value());
      rr.body = req.body();
      RestAnswer answer = HandleRest(ex, rr);
      // The wait suspends only this connection's coroutine; other connections keep being served on
      // their own strands.
      if (answer.delay_ms > 0) {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        timer.expires_after(std::chrono::milliseconds(answer.delay_ms));
        co_await timer.async_wait(asio::use_awaitable);
      }
      // Checked after the delay, so a delayed reset looks like a server that hung and then lost
      // the connection.
      if (answer.reset) {
        ResetConnection(beast::get_lowest_layer(stream).socket());
        co_return;
      }
      http::response<http::string_body> res;
      res.version(req.version());
      res.result(static_cast<unsigned>(answer.status));
      res.set(http::field::content_type, answer.content_type);
      res.set(http::field::server, "local-exchange");
      // set replaces, so an extra header named Content-Type or Server overrides the one above, and
      // a name repeated in the list keeps its last value.
      for (const auto& [name, value] : answer.headers) res.set(name, value);
      // Mirrors the request: HTTP/1.1 stays open unless the client asks to close, HTTP/1.0 closes
      // unless it asks for keep-alive.
      res.keep_alive(req.keep_alive());
      res.body() = std::move(answer.body);
      res.prepare_payload();
      co_await http::async_write(stream, res, asio::use_awaitable);
      if (!res.keep_alive()) break;
    }
    // After the last answer, shutdown_send sends FIN so the client reads the full body before the
    // close; errors are ignored.
    beast::error_code ec;
    beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_send, ec);
  } catch (const std::exception&) {
    // The connection ends; the server carries on.
  }
}

asio::awaitable<void> Listen(Server::Impl* impl, Exchange* ex) {
  for (;;) {
    // Each socket gets its own strand, so one session's handlers never run at once on two pool
    // threads.
    tcp::socket socket(asio::make_strand(impl->ioc));
    auto [ec] = co_await impl->acceptor.async_accept(socket, asio::experimental::as_tuple(asio::use_awaitable));
    if (ec) {
      // Stop's acceptor close aborts the pending accept and ends the loop; any other accept error
      // is retried with a new socket.
      if (ec == asio::error::operation_aborted || !impl->acceptor.is_open()) co_return;
      continue;
    }
    auto executor = socket.get_executor();
    if (impl->tls) {
      asio::co_spawn(executor,
                     HttpSession(*ex,
                                 beast::ssl_stream<beast::tcp_stream>(beast::tcp_stream(std::move(socket)), impl->ssl),
                                 impl->backlog_bytes),
                     asio::detached);
    } else {
      asio::co_spawn(executor, HttpSession(*ex, beast::tcp_stream(std::move(socket)), impl->backlog_bytes), asio::detached);
    }
  }
}

}  // namespace

Server::Server(Exchange& exchange, ServerOptions options)
    : exchange_(exchange), options_(std::move(options)), impl_(std::make_unique<Impl>()) {}

Server::~Server() { Stop(); }

std::string Server::Start() {
  try {
    if (!options_.cert_file.empty() || !options_.key_file.empty()) {
      // Giving just one of the two files is an error rather than a fallback to plain HTTP.
      if (options_.cert_file.empty() || options_.key_file.empty()) return "TLS needs both --cert and --key";
      // Leaves TLS 1.2 and later as the only protocols accepted.
      impl_->ssl.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                             asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                             asio::ssl::context::no_tlsv1_1);
      impl_->ssl.use_certificate_chain_file(options_.cert_file);
      impl_->ssl.use_private_key_file(options_.key_file, asio::ssl::context::pem);
      impl_->tls = true;
    }
    // Loopback only: the admin API has no authentication.
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), options_.port);
    impl_->acceptor.open(ep.protocol());
    // Lets a restarted server bind a port whose old connections still sit in TIME_WAIT.
    impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
    impl_->acceptor.bind(ep);
    impl_->acceptor.listen(asio::socket_base::max_listen_connections);
    // With port 0 the system picks a free port; reading it back is what lets url() and ws_url()
    // report it.
    port_ = impl_->acceptor.local_endpoint().port();
  } catch (const std::exception& e) {
    // Errors come back as text and no thread has started, so Stop later only joins nothing.
    return e.what();
  }
  impl_->backlog_bytes = options_.stream_backlog_bytes;
  asio::co_spawn(impl_->ioc, Listen(impl_.get(), &exchange_), asio::detached);
  // A thread count below 1 is raised to 1 so the io_context is always run.
  int n = options_.threads < 1 ? 1 : options_.threads;
  for (int i = 0; i < n; ++i) threads_.emplace_back([this] { impl_->ioc.run(); });
  return {};
}

void Server::Stop() {
  if (impl_->stopped) return;
  impl_->stopped = true;
  // The close is posted so it runs on a pool thread instead of racing the acceptor's pending
  // accept from this thread.
  asio::post(impl_->ioc, [impl = impl_.get()] {
    beast::error_code ec;
    impl->acceptor.close(ec);
  });
  // Makes every run() return so the joins below finish even with connections still open.
  impl_->ioc.stop();
  for (auto& t : threads_) t.join();
  threads_.clear();
}

std::string Server::url() const { return std::string(tls() ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_); }
std::string Server::ws_url() const { return std::string(tls() ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port_); }

}  // namespace localx
