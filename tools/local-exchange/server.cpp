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
#include <deque>

#include "json_out.h"
#include "rest.h"
#include "stream_target.h"

namespace localx {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr size_t kOversizeBytes = 700000;

struct Server::Impl {
  asio::io_context ioc{2};
  asio::ssl::context ssl{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{ioc};
  bool tls = false;
  bool stopped = false;
};

namespace {

template <class Stream>
class WsSession : public std::enable_shared_from_this<WsSession<Stream>> {
 public:
  WsSession(Stream&& stream, Exchange& ex, std::vector<std::string> names, bool combined)
      : ws_(std::move(stream)), ex_(ex), names_(std::move(names)), combined_(combined) {}

  ~WsSession() {
    if (sub_id_) ex_.Unsubscribe(sub_id_);
  }

  void Start(http::request<http::string_body> req) {
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "local-exchange"); }));
    ws_.async_accept(req, [self = this->shared_from_this()](beast::error_code ec) {
      if (ec) return;
      std::weak_ptr<WsSession> weak = self;
      self->sub_id_ = self->ex_.Subscribe(self->names_, self->combined_,
                                          [weak](std::shared_ptr<const std::string> msg) {
                                            if (auto s = weak.lock()) s->Deliver(std::move(msg));
                                          });
      self->Read();
    });
  }

 private:
  struct Item {
    std::shared_ptr<const std::string> text;
    bool counted;  // a regular event, counted for the fault switches
  };

  void Deliver(std::shared_ptr<const std::string> msg) {
    asio::post(ws_.get_executor(), [self = this->shared_from_this(), msg = std::move(msg)] { self->OnDeliver(msg); });
  }

  void Read() {
    // Reading keeps control frames flowing: pings are answered while a read is pending.
    ws_.async_read(rbuf_, [self = this->shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->Finish();
      self->rbuf_.consume(self->rbuf_.size());
      self->Read();
    });
  }

  void Finish() {
    closed_ = true;
    queue_.clear();
    if (sub_id_) ex_.Unsubscribe(sub_id_);
    sub_id_ = 0;
  }

  std::string FirstName() const { return names_.empty() ? std::string("unknown@bookTicker") : names_.front(); }

  void OnDeliver(std::shared_ptr<const std::string> msg) {
    if (closed_) return;
    queue_.push_back(Item{std::move(msg), true});
    ++queued_;
    Faults f = ex_.GetFaults();
    if (f.malformed_after > 0 && queued_ == f.malformed_after && !malformed_sent_) {
      malformed_sent_ = true;
      std::string bad = combined_ ? "{\"stream\":\"" + FirstName() + "\",\"data\":{\"u\":" : std::string("{\"u\":");
      queue_.push_back(Item{std::make_shared<const std::string>(std::move(bad)), false});
    }
    if (f.oversize_after > 0 && queued_ == f.oversize_after && !oversize_sent_) {
      oversize_sent_ = true;
      std::string head = "{\"stream\":\"" + FirstName() + "\",\"data\":{\"pad\":\"";
      std::string tail = "\"}}";
      std::string big = head + std::string(kOversizeBytes - head.size() - tail.size(), 'x') + tail;
      queue_.push_back(Item{std::make_shared<const std::string>(std::move(big)), false});
    }
    if (!writing_) WriteNext();
  }

  void WriteNext() {
    writing_ = true;
    ws_.text(true);
    ws_.async_write(asio::buffer(*queue_.front().text),
                    [self = this->shared_from_this()](beast::error_code ec, size_t) { self->OnWrite(ec); });
  }

  void OnWrite(beast::error_code ec) {
    writing_ = false;
    if (ec || closed_) return Finish();
    if (queue_.front().counted) ++written_;
    queue_.pop_front();
    Faults f = ex_.GetFaults();
    if (f.drop_streams_after > 0 && written_ >= f.drop_streams_after) {
      Finish();
      ws_.async_close(websocket::close_code::going_away, [self = this->shared_from_this()](beast::error_code) {});
      return;
    }
    if (!queue_.empty()) WriteNext();
  }

  websocket::stream<Stream> ws_;
  Exchange& ex_;
  std::vector<std::string> names_;
  bool combined_;
  int64_t sub_id_ = 0;
  beast::flat_buffer rbuf_;
  std::deque<Item> queue_;
  bool writing_ = false;
  bool closed_ = false;
  int64_t queued_ = 0;
  int64_t written_ = 0;
  bool malformed_sent_ = false;
  bool oversize_sent_ = false;
};

template <class Stream>
asio::awaitable<void> HttpSession(Exchange& ex, Stream stream) {
  try {
    if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) {
      beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(30));
      co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
    }
    beast::flat_buffer buffer;
    for (;;) {
      beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(120));
      http::request_parser<http::string_body> parser;
      parser.body_limit(4 * 1024 * 1024);
      co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
      http::request<http::string_body> req = parser.release();

      if (websocket::is_upgrade(req)) {
        std::vector<std::string> names;
        bool combined = false;
        bool known = ParseStreamTarget(req.target(), &names, &combined);
        if (known && !ex.GetFaults().refuse_streams) {
          std::make_shared<WsSession<Stream>>(std::move(stream), ex, std::move(names), combined)->Start(std::move(req));
          co_return;
        }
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
      if (auto it = req.find("X-MBX-APIKEY"); it != req.end()) rr.api_key = std::string(it->value());
      rr.body = req.body();
      RestAnswer answer = HandleRest(ex, rr);
      if (answer.delay_ms > 0) {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        timer.expires_after(std::chrono::milliseconds(answer.delay_ms));
        co_await timer.async_wait(asio::use_awaitable);
      }
      http::response<http::string_body> res;
      res.version(req.version());
      res.result(static_cast<unsigned>(answer.status));
      res.set(http::field::content_type, "application/json;charset=UTF-8");
      res.set(http::field::server, "local-exchange");
      res.keep_alive(req.keep_alive());
      res.body() = std::move(answer.body);
      res.prepare_payload();
      co_await http::async_write(stream, res, asio::use_awaitable);
      if (!res.keep_alive()) break;
    }
    beast::error_code ec;
    beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_send, ec);
  } catch (const std::exception&) {
    // The connection ends; the server carries on.
  }
}

asio::awaitable<void> Listen(Server::Impl* impl, Exchange* ex) {
  for (;;) {
    tcp::socket socket(asio::make_strand(impl->ioc));
    auto [ec] = co_await impl->acceptor.async_accept(socket, asio::experimental::as_tuple(asio::use_awaitable));
    if (ec) {
      if (ec == asio::error::operation_aborted || !impl->acceptor.is_open()) co_return;
      continue;
    }
    auto executor = socket.get_executor();
    if (impl->tls) {
      asio::co_spawn(executor,
                     HttpSession(*ex, beast::ssl_stream<beast::tcp_stream>(beast::tcp_stream(std::move(socket)),
                                                                           impl->ssl)),
                     asio::detached);
    } else {
      asio::co_spawn(executor, HttpSession(*ex, beast::tcp_stream(std::move(socket))), asio::detached);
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
      if (options_.cert_file.empty() || options_.key_file.empty()) return "TLS needs both --cert and --key";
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
    impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
    impl_->acceptor.bind(ep);
    impl_->acceptor.listen(asio::socket_base::max_listen_connections);
    port_ = impl_->acceptor.local_endpoint().port();
  } catch (const std::exception& e) {
    return e.what();
  }
  asio::co_spawn(impl_->ioc, Listen(impl_.get(), &exchange_), asio::detached);
  int n = options_.threads < 1 ? 1 : options_.threads;
  for (int i = 0; i < n; ++i) threads_.emplace_back([this] { impl_->ioc.run(); });
  return {};
}

void Server::Stop() {
  if (impl_->stopped) return;
  impl_->stopped = true;
  asio::post(impl_->ioc, [impl = impl_.get()] {
    beast::error_code ec;
    impl->acceptor.close(ec);
  });
  impl_->ioc.stop();
  for (auto& t : threads_) t.join();
  threads_.clear();
}

std::string Server::url() const { return std::string(tls() ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_); }
std::string Server::ws_url() const { return std::string(tls() ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port_); }

}  // namespace localx
