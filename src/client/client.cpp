#include "client/client.h"

#include <poll.h>

#include <boost/beast/http.hpp>
#include <mutex>
#include <optional>

#include "client/decode.h"
#include "client/sign.h"
#include "client/transport.h"

namespace client {

using namespace detail;
namespace http = beast::http;

// One request's outcome as the client sees it.
struct Client::Answer {
  unsigned status = 0;  // 0: no answer
  std::string body;
  utils::Error err;           // a transport failure or a status of 400 or more
  bool maybeApplied = false;  // sent whole, and no answer or an HTTP 5xx came back
  int64_t code = 0;           // the exchange's error code
};

// Lock rules: apiKey, apiSecret and url are set by the constructor and only read afterwards
// (without the lock). mu is held by request() for the whole of one request, connecting and
// reading included; it guards everything below it: the io_context, the TLS context and the one
// kept connection with its read buffer. Only the destructor, which no request may overlap,
// touches them without it.
struct Client::Impl {
  std::string apiKey, apiSecret;
  utils::Result<URL> url;
  std::mutex mu;  // serialises requests; guards the connection
  asio::io_context ioc;
  std::shared_ptr<ssl::context> tlsCtx;
  std::optional<beast::tcp_stream> plain;
  std::optional<beast::ssl_stream<beast::tcp_stream>> tls;
  beast::flat_buffer buffer;

  bool open() const { return plain.has_value() || tls.has_value(); }

  // A kept connection that is readable between requests has been closed by
  // the server (or carries something unasked for): drop it before sending.
  void dropIfClosed() {
    if (!open()) return;
    int fd = plain ? plain->socket().native_handle() : beast::get_lowest_layer(*tls).socket().native_handle();
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) != 0 || buffer.size() != 0) close();
  }

  void close() {
    beast::error_code ec;
    if (plain) plain->socket().close(ec);
    if (tls) beast::get_lowest_layer(*tls).socket().close(ec);
    plain.reset();
    tls.reset();
    buffer.clear();
  }

  utils::Error connect(Clock::time_point deadline) {
    const URL& u = url.value;
    beast::tcp_stream tcp(ioc);
    if (auto err = ConnectTCP(ioc, tcp, u, deadline)) return err;
    if (!u.TLS) {
      plain.emplace(std::move(tcp));
      return {};
    }
    if (!tlsCtx) {
      auto [ctx, err] = NewTLSContext();
      if (err) return err;
      tlsCtx = std::move(ctx);
    }
    tls.emplace(std::move(tcp), *tlsCtx);
    if (auto err = PrepareTLSStream(*tls, u.Host)) {
      close();
      return err;
    }
    beast::get_lowest_layer(*tls).expires_at(deadline);
    auto ec = RunOp(ioc, [&](auto h) { tls->async_handshake(ssl::stream_base::client, std::move(h)); });
    if (ec) {
      close();
      return utils::Error("TLS handshake: " + ec.message());
    }
    return {};
  }

  template <class F>
  beast::error_code withStream(Clock::time_point deadline, F&& f) {
    if (plain) {
      plain->expires_at(deadline);
      return f(*plain);
    }
    beast::get_lowest_layer(*tls).expires_at(deadline);
    return f(*tls);
  }

  // One request; the description names the request in error texts (method and path only).
  Answer request(http::verb verb, const std::string& target, const std::string& body, bool withKey,
                 const std::string& description) {
    Answer a;
    if (url.err) {
      a.err = url.err;
      return a;
    }
    std::lock_guard lock(mu);
    const auto deadline = Clock::now() + kRequestTimeout;
    http::request<http::string_body> req{verb, target, 11};
    const URL& u = url.value;
    bool defaultPort = (u.TLS && u.Port == "443") || (!u.TLS && u.Port == "80");
    std::string hostHeader = u.Host.find(':') != std::string::npos ? "[" + u.Host + "]" : u.Host;
    req.set(http::field::host, defaultPort ? hostHeader : hostHeader + ":" + u.Port);
    req.set(http::field::user_agent, "velmora");
    req.keep_alive(true);
    if (withKey) req.set("X-MBX-APIKEY", apiKey);
    if (verb == http::verb::post) req.set(http::field::content_type, "application/x-www-form-urlencoded");
    req.body() = body;
    req.prepare_payload();

    // A request is sent again only on a reused connection the server had
    // closed, and only when it cannot have been processed: the send itself
    // failed, or (for GET) nothing of the answer arrived. A POST whose send
    // completed is never repeated.
    dropIfClosed();
    for (int attempt = 0;; ++attempt) {
      bool reused = open();
      if (!reused) {
        auto connectDeadline = std::min(deadline, Clock::now() + kConnectTimeout);
        if (auto err = connect(connectDeadline)) {
          a.err = utils::Error(description + ": " + err.Text());
          return a;
        }
      }
      auto ec = withStream(deadline, [&](auto& s) {
        return RunOp(ioc, [&](auto h) { http::async_write(s, req, std::move(h)); });
      });
      if (ec) {
        close();
        if (reused && attempt == 0 && ClosedByPeer(ec)) continue;
        a.err = utils::Error(description + ": send: " + ec.message());
        return a;
      }
      http::response_parser<http::string_body> parser;
      parser.body_limit(256u * 1024 * 1024);
      ec = withStream(deadline, [&](auto& s) {
        return RunOp(ioc, [&](auto h) { http::async_read(s, buffer, parser, std::move(h)); });
      });
      if (ec) {
        bool nothingArrived = !parser.got_some() && buffer.size() == 0;
        close();
        if (reused && attempt == 0 && nothingArrived && verb == http::verb::get && ClosedByPeer(ec)) continue;
        // The request went out whole: the exchange may have acted on it.
        a.err = utils::Error(description + ": receive: " + ec.message());
        a.maybeApplied = true;
        return a;
      }
      auto res = parser.release();
      if (!res.keep_alive()) close();
      a.status = res.result_int();
      if (a.status >= 400) {
        std::string msg;
        DecodeAPIError(res.body(), a.code, msg);
        a.err = utils::Error(description + ": " + HTTPStatusError(a.status, res.body()).Text());
        // An HTTP 5xx says nothing of the outcome.
        a.maybeApplied = a.status >= 500;
      } else {
        a.body = std::move(res.body());
      }
      return a;
    }
  }
};

Client::Client(std::string apiKey, std::string apiSecret, std::string baseURL) : impl_(std::make_unique<Impl>()) {
  impl_->apiKey = std::move(apiKey);
  impl_->apiSecret = std::move(apiSecret);
  impl_->url = ParseURL(baseURL);
  if (!impl_->url.err && impl_->url.value.Target != "/")
    impl_->url.err = utils::Error("invalid API address: a path is not allowed");
}

Client::~Client() {
  if (impl_) impl_->close();
}

utils::Result<std::string> Client::Get(std::string_view path, std::string_view query) {
  std::string target(path);
  if (!query.empty()) target += "?" + std::string(query);
  Answer a = impl_->request(http::verb::get, target, "", false, "GET " + std::string(path));
  return {std::move(a.body), a.err};
}

Client::Answer Client::signedRequest(std::string_view method, std::string_view path, std::string_view params) {
  http::verb verb = http::string_to_verb(method);
  if (verb != http::verb::get && verb != http::verb::post && verb != http::verb::delete_) {
    Answer a;
    a.err = utils::Error("unsupported method " + std::string(method));
    return a;
  }
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  std::string payload(params);
  if (!payload.empty()) payload += '&';
  payload += "recvWindow=" + std::to_string(kRecvWindowMs) + "&timestamp=" + std::to_string(now.count());
  payload += "&signature=" + SignHex(impl_->apiSecret, payload);
  std::string description = std::string(method) + " " + std::string(path);
  if (verb == http::verb::post) return impl_->request(verb, std::string(path), payload, true, description);
  return impl_->request(verb, std::string(path) + "?" + payload, "", true, description);
}

utils::Result<std::string> Client::Signed(std::string_view method, std::string_view path, std::string_view params) {
  Answer a = signedRequest(method, path, params);
  return {std::move(a.body), a.err};
}

utils::Result<ExchangeInfo> Client::GetExchangeInfo() {
  auto [body, err] = Get("/api/v3/exchangeInfo");
  if (err) return {ExchangeInfo{}, err};
  return DecodeExchangeInfo(body);
}

utils::Result<std::vector<BookTicker>> Client::GetBookTickers() {
  auto [body, err] = Get("/api/v3/ticker/bookTicker");
  if (err) return {{}, err};
  return DecodeBookTickers(body);
}

utils::Result<Account> Client::GetAccount() {
  auto [body, err] = Signed("GET", "/api/v3/account", "");
  if (err) return {Account{}, err};
  return DecodeAccount(body);
}

namespace {

// An order's answer: the decoded response, or why there is none. A 2xx body that does not
// decode leaves the outcome unknown like a lost answer.
OrderReply orderReply(utils::Error err, bool maybeApplied, int64_t code, std::string_view body) {
  OrderReply r;
  if (err) {
    r.err = std::move(err);
    r.unknown = maybeApplied;
    r.code = code;
    return r;
  }
  auto [resp, decodeErr] = DecodeOrderResponse(body);
  if (decodeErr) {
    r.err = decodeErr;
    r.unknown = true;
    return r;
  }
  r.value = std::move(resp);
  return r;
}

}  // namespace

OrderReply Client::CreateMarketOrder(std::string_view symbol, std::string_view side, std::string_view quantity,
                                     std::string_view clientOrderId) {
  std::string params = "symbol=" + QueryEscape(symbol) + "&side=" + QueryEscape(side) +
                       "&type=MARKET&quantity=" + QueryEscape(quantity);
  if (!clientOrderId.empty()) params += "&newClientOrderId=" + QueryEscape(clientOrderId);
  Answer a = signedRequest("POST", "/api/v3/order", params);
  return orderReply(std::move(a.err), a.maybeApplied, a.code, a.body);
}

OrderReply Client::GetOrder(std::string_view symbol, std::string_view clientOrderId) {
  std::string params = "symbol=" + QueryEscape(symbol) + "&origClientOrderId=" + QueryEscape(clientOrderId);
  Answer a = signedRequest("GET", "/api/v3/order", params);
  return orderReply(std::move(a.err), a.maybeApplied, a.code, a.body);
}

}  // namespace client
