#include "client/client.h"

#include <poll.h>

#include <atomic>
#include <boost/beast/http.hpp>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "base/text.h"
#include "client/decode.h"
#include "client/sign.h"
#include "client/transport.h"

namespace client {

using namespace detail;
namespace http = beast::http;

namespace {

constexpr int64_t kTimestampRefused = -1021;
constexpr int64_t kTooManyOrders = -1015;
constexpr char kOrderPath[] = "/api/v3/order";

// A whole number of seconds from a Retry-After header; the default when it is missing or
// not a number of seconds.
std::chrono::seconds retryAfter(std::string_view header) {
  int64_t s = 0;
  auto [p, ec] = std::from_chars(header.data(), header.data() + header.size(), s);
  if (ec != std::errc() || p != header.data() + header.size() || s < 0 || s > 30LL * 24 * 3600)
    return kDefaultRetryAfter;
  return std::chrono::seconds(s);
}

int64_t headerNumber(std::string_view header) {
  int64_t v = -1;
  auto [p, ec] = std::from_chars(header.data(), header.data() + header.size(), v);
  return ec == std::errc() && p == header.data() + header.size() ? v : -1;
}

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string secondsLeft(Clock::duration d) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d + std::chrono::milliseconds(999)).count();
  return std::to_string(s) + " s";
}

std::atomic<RequestObserver> requestObserver{nullptr};

}  // namespace

void SetRequestObserver(RequestObserver observer) { requestObserver.store(observer, std::memory_order_release); }

// One request's outcome as the client sees it.
struct Client::Answer {
  unsigned status = 0;  // 0: no answer
  std::string body;
  utils::Error err;           // a transport failure, a request held back, or a status of 400 or more
  bool maybeApplied = false;  // sent whole, and no answer or an HTTP 5xx came back
  int64_t code = 0;           // the exchange's error code
  std::vector<Notice> notices;
  int64_t writeNs = 0;        // steady-clock ns when its last write to the socket began
  int64_t sentNs = 0;         // steady-clock ns when the request was handed whole to the socket
};

// A lock that one thread may take and another give up: an order written on a stream thread
// holds its connection until the execution thread has read the answer (see PendingOrder).
class HandOverLock {
 public:
  void lock() {
    std::unique_lock l(mu_);
    freed_.wait(l, [this] { return !held_; });
    held_ = true;
  }
  bool try_lock() {
    std::lock_guard l(mu_);
    if (held_) return false;
    held_ = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard l(mu_);
      held_ = false;
    }
    freed_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable freed_;
  bool held_ = false;  // guarded by mu_
};

// One kept connection and what drives it. Lock rules: mu is held by whoever uses the
// connection, for a whole request (connecting and reading included), for a reopening by the
// order connection's watch, or from an order's writing to the reading of its answer (a
// PendingOrder, possibly on another thread); it guards every member below it. Only the
// destructor, which no request may overlap, touches them without it.
struct Client::Lane {
  // Set by a cancel (from any thread): every request in progress on the lane ends and none is
  // sent any more.
  std::atomic<bool> cancelled{false};
  std::atomic<int64_t> opened{0};  // connections made so far
  HandOverLock mu;
  asio::io_context ioc;
  std::shared_ptr<ssl::context> tlsCtx;
  std::optional<beast::tcp_stream> plain;
  std::optional<beast::ssl_stream<beast::tcp_stream>> tls;
  beast::flat_buffer buffer;

  bool open() const { return plain.has_value() || tls.has_value(); }

  // A kept connection that is readable between requests has been closed by
  // the server (or carries something unasked for): drop it before sending. Over
  // TLS it may only carry the server's own records (TLS 1.3 sends its session
  // tickets after the handshake): those are taken in and the connection kept.
  void dropIfClosed() {
    if (!open()) return;
    int fd = plain ? plain->socket().native_handle() : beast::get_lowest_layer(*tls).socket().native_handle();
    pollfd p{fd, POLLIN, 0};
    if (buffer.size() != 0) return close();
    if (::poll(&p, 1, 0) == 0) return;
    if (!tls || !onlyTLSRecords()) close();
  }

  // Lets OpenSSL read what a readable TLS connection holds, without waiting for more. True when
  // that was only records of TLS itself and the connection is still usable; false when the
  // server closed it (or began to) or sent data nobody asked for.
  bool onlyTLSRecords() {
    if (cancelled.load()) return false;
    auto& tcp = beast::get_lowest_layer(*tls);
    tcp.expires_never();
    char byte = 0;
    bool done = false;
    tls->async_read_some(asio::buffer(&byte, 1), [&done](beast::error_code, size_t) { done = true; });
    ioc.restart();
    ioc.poll();  // what the socket holds now, and nothing more
    if (done) return false;  // data, an end or an error: nothing a kept connection may carry
    // Still waiting: everything that had come was TLS's own. The read is called off.
    beast::error_code ignored;
    tcp.socket().cancel(ignored);
    ioc.restart();
    ioc.run();
    return done && tcp.socket().is_open();
  }

  void close() {
    beast::error_code ec;
    if (plain) plain->socket().close(ec);
    if (tls) beast::get_lowest_layer(*tls).socket().close(ec);
    plain.reset();
    tls.reset();
    buffer.clear();
  }

  void cancel() {
    cancelled.store(true);
    ioc.stop();  // a RunOp in progress returns at once (see RunOp)
  }

  utils::Error connect(const URL& u, Clock::time_point deadline) {
    const std::atomic<bool>* stop = &cancelled;
    beast::tcp_stream tcp(ioc);
    if (auto err = ConnectTCP(ioc, tcp, u, deadline, stop)) return err;
    if (!u.TLS) {
      plain.emplace(std::move(tcp));
      opened.fetch_add(1);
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
    auto ec = RunOp(
        ioc, [&](auto h) { tls->async_handshake(ssl::stream_base::client, std::move(h)); }, stop);
    if (ec) {
      close();
      return utils::Error("TLS handshake: " + ec.message());
    }
    opened.fetch_add(1);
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
};

// Lock rules: apiKey, signer, keyErr, url and orderHead are set by the constructor and only read
// afterwards (without a lock). Each lane guards its own connection (see Lane); Cancel cancels
// the general lane only, the destructor both. limitsMu guards the holds after a 429 or 418; it
// is taken inside a lane's lock, never the other way round. watchMu guards the watch's stop
// flag; the watch thread takes the order lane's lock only with try_lock (except for its first
// opening), so an order never waits for it except during an opening it would have had to make.
struct Client::Impl {
  std::string apiKey;
  std::unique_ptr<Signer> signer;  // keyed with the API secret, which is kept nowhere else
  utils::Error keyErr;  // set when the key cannot go into a header: no signed request is sent
  utils::Result<URL> url;
  Lane general;  // market data, account, time
  Lane orders;   // the order path

  std::mutex limitsMu;
  // Nothing is sent before these (guarded by limitsMu).
  Clock::time_point bannedUntil{}, requestsUntil{}, ordersUntil{};

  std::atomic<int64_t> offsetMs{0};  // the exchange's clock minus ours
  std::atomic<int64_t> usedWeight{-1}, orderCount{-1};
  NoticeHandler onNotice;  // set before use, read only afterwards
  // An order request's text up to the value of its Content-Length, as build() writes it (set by
  // the constructor).
  std::string orderHead;

  std::mutex watchMu;
  std::condition_variable watchCv;
  bool watchStop = false;  // guarded by watchMu
  std::thread watch;       // started once by StartOrderConnection (guarded by watchMu)

  ~Impl() {
    {
      std::lock_guard lock(watchMu);
      watchStop = true;
    }
    watchCv.notify_all();
    general.cancel();
    orders.cancel();  // ends a reopening in progress
    if (watch.joinable()) watch.join();
    general.close();
    orders.close();
  }

  // Why a request may not go out now, or nothing.
  std::optional<std::string> heldBack(bool order, Clock::time_point now) {
    std::lock_guard lock(limitsMu);
    if (now < bannedUntil)
      return "the exchange has banned this address (HTTP 418); nothing is sent for another " +
             secondsLeft(bannedUntil - now);
    if (now < requestsUntil)
      return "request rate limit reached (HTTP 429); nothing is sent for another " + secondsLeft(requestsUntil - now);
    if (order && now < ordersUntil)
      return "order rate limit reached (HTTP 429); no order is sent for another " + secondsLeft(ordersUntil - now);
    return std::nullopt;
  }

  // Keeps the usage headers and starts a hold after a 429 or 418.
  void readLimits(const http::response<http::string_body>& res, int64_t code, Answer& a) {
    if (auto it = res.find("X-MBX-USED-WEIGHT-1M"); it != res.end()) usedWeight = headerNumber(it->value());
    if (auto it = res.find("X-MBX-ORDER-COUNT-10S"); it != res.end()) orderCount = headerNumber(it->value());
    const unsigned status = res.result_int();
    if (status != 429 && status != 418) return;
    std::string_view header;
    if (auto it = res.find(http::field::retry_after); it != res.end()) header = it->value();
    const auto wait = retryAfter(header);
    const auto until = Clock::now() + wait;
    Notice n{status == 418 ? Notice::Kind::kBanned : Notice::Kind::kRateLimited,
             std::chrono::duration_cast<std::chrono::milliseconds>(wait), ""};
    std::lock_guard lock(limitsMu);
    if (status == 418) {
      bannedUntil = std::max(bannedUntil, until);
    } else if (code == kTooManyOrders) {
      ordersUntil = std::max(ordersUntil, until);
      n.limit = "orders";
    } else {
      requestsUntil = std::max(requestsUntil, until);
      n.limit = "requests";
    }
    a.notices.push_back(std::move(n));
  }

  // One request on a lane; the description names the request in error texts (method and path only).
  // startNs: when the caller was asked for it (0: now).
  Answer request(Lane& lane, http::verb verb, const std::string& target, const std::string& body, bool withKey,
                 const std::string& description, bool order, int64_t startNs = 0) {
    Answer a;
    if (!startNs && requestObserver.load(std::memory_order_relaxed)) startNs = Clock::now().time_since_epoch().count();
    {
      std::lock_guard lock(lane.mu);
      a = requestLocked(lane, verb, target, body, withKey, description, order);
    }
    report(verb, target, order, startNs, a);
    return a;
  }

  // Hands a request's notices to the owner and the request to the observer; outside the lane's lock.
  void report(http::verb verb, std::string_view target, bool order, int64_t startNs, const Answer& a) {
    if (onNotice)
      for (const auto& n : a.notices) onNotice(n);
    if (auto observe = requestObserver.load(std::memory_order_acquire)) {
      RequestNote note;
      note.method = http::to_string(verb);
      note.endpoint = std::string_view(target).substr(0, target.find('?'));
      note.status = a.status;
      note.sent = a.status != 0 || a.maybeApplied;
      note.order = order && verb == http::verb::post;
      note.code = a.code;
      note.sentNs = a.sentNs;
      note.writeNs = a.writeNs;
      note.startNs = startNs;
      observe(note);
    }
  }

  // Why a request may not be sent at all, or nothing (an unusable address is not described).
  utils::Error refused(const Lane& lane, const std::string& target, bool withKey, bool order) {
    if (lane.cancelled.load()) return utils::Error("cancelled");
    if (withKey && keyErr) return keyErr;
    // The target is built from the caller's path and parameters: it must stay one request line.
    if (utils::HasControlCharacter(target) || target.find(' ') != std::string::npos)
      return utils::Error("the request holds a space or a control character");
    if (auto why = heldBack(order, Clock::now())) return utils::Error("not sent: " + *why);
    return {};
  }

  http::request<http::string_body> build(http::verb verb, const std::string& target, const std::string& body,
                                         bool withKey) const {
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
    return req;
  }

  // The answer read whole: its status, body or error, and the limits it carries.
  void take(Lane& lane, http::response<http::string_body> res, const std::string& description, Answer& a) {
    if (!res.keep_alive()) lane.close();
    a.status = res.result_int();
    if (a.status >= 400) {
      std::string msg;
      DecodeAPIError(res.body(), a.code, msg);
      a.err = utils::Error(description + ": " + HTTPStatusError(a.status, res.body()).Text());
      // An HTTP 5xx says nothing of the outcome.
      a.maybeApplied = a.status >= 500;
    } else {
      a.body = std::move(res.body());
      // A 2xx answer that is not JSON (a proxy's page) tells nothing of the outcome either.
      if (auto e = CheckJSONAnswer(a.status, res[http::field::content_type], a.body)) {
        a.err = utils::Error(description + ": " + e.Text());
        a.body.clear();
        a.maybeApplied = true;
      }
    }
    readLimits(res, a.code, a);
  }

  Answer requestLocked(Lane& lane, http::verb verb, const std::string& target, const std::string& body, bool withKey,
                       const std::string& description, bool order) {
    Answer a;
    if (url.err) {
      a.err = url.err;
      return a;
    }
    if (auto why = refused(lane, target, withKey, order)) {
      a.err = utils::Error(description + ": " + why.Text());
      return a;
    }
    const auto deadline = Clock::now() + kRequestTimeout;
    const http::request<http::string_body> req = build(verb, target, body, withKey);

    // A request is sent again only on a reused connection the server had
    // closed, and only when it cannot have been processed: the send itself
    // failed, or (for GET) nothing of the answer arrived. A POST whose send
    // completed is never repeated.
    lane.dropIfClosed();
    for (int attempt = 0;; ++attempt) {
      bool reused = lane.open();
      if (!reused) {
        auto connectDeadline = std::min(deadline, Clock::now() + kConnectTimeout);
        if (auto err = lane.connect(url.value, connectDeadline)) {
          a.err = utils::Error(description + ": " + (lane.cancelled.load() ? std::string("cancelled") : err.Text()));
          return a;
        }
      }
      if (requestObserver.load(std::memory_order_relaxed)) a.writeNs = Clock::now().time_since_epoch().count();
      auto ec = lane.withStream(deadline, [&](auto& s) {
        return RunOp(lane.ioc, [&](auto h) { http::async_write(s, req, std::move(h)); }, &lane.cancelled);
      });
      if (ec) {
        lane.close();
        if (reused && attempt == 0 && ClosedByPeer(ec) && !lane.cancelled.load()) continue;
        a.err = utils::Error(description + ": send: " + (lane.cancelled.load() ? std::string("cancelled") : ec.message()));
        return a;
      }
      if (requestObserver.load(std::memory_order_relaxed)) a.sentNs = Clock::now().time_since_epoch().count();
      bool nothingArrived = false;
      ec = receive(lane, deadline, description, a, nothingArrived);
      if (ec && reused && attempt == 0 && nothingArrived && verb == http::verb::get && ClosedByPeer(ec) &&
          !lane.cancelled.load()) {
        a.err = {};
        a.maybeApplied = false;
        continue;
      }
      return a;
    }
  }

  // Reads the answer to a request that went out whole, into a. On a failure the connection is
  // closed and a says that the exchange may have acted on the request; nothingArrived tells
  // whether any byte of the answer had come. With lane.mu held.
  beast::error_code receive(Lane& lane, Clock::time_point deadline, const std::string& description, Answer& a,
                            bool& nothingArrived) {
    http::response_parser<http::string_body> parser;
    parser.body_limit(256u * 1024 * 1024);
    auto ec = lane.withStream(deadline, [&](auto& s) {
      return RunOp(lane.ioc, [&](auto h) { http::async_read(s, lane.buffer, parser, std::move(h)); }, &lane.cancelled);
    });
    if (ec) {
      nothingArrived = !parser.got_some() && lane.buffer.size() == 0;
      lane.close();
      // The request went out whole: the exchange may have acted on it.
      a.err =
          utils::Error(description + ": receive: " + (lane.cancelled.load() ? std::string("cancelled") : ec.message()));
      a.maybeApplied = true;
      return ec;
    }
    take(lane, parser.release(), description, a);
    return {};
  }

  // Opens the order connection unless it is open; false when that failed. With orders.mu held.
  bool openOrders() {
    orders.dropIfClosed();
    if (orders.open() || orders.cancelled.load()) return true;
    if (!orders.connect(url.value, Clock::now() + kConnectTimeout)) return true;
    orders.close();
    return false;
  }

  // The order connection's watch (its own thread): opens the connection at once, then looks at
  // it every kOrderConnectionCheck while no order uses it, and opens it again once closed.
  // Failed attempts are spaced out, doubling up to 30 s.
  void watchOrders() {
    {
      std::lock_guard lane(orders.mu);
      openOrders();
    }
    int failures = 0;
    for (;;) {
      auto wait = kOrderConnectionCheck * (1 << std::min(failures, 5));
      wait = std::min<std::chrono::milliseconds>(wait, std::chrono::seconds(30));
      {
        std::unique_lock lock(watchMu);
        if (watchCv.wait_for(lock, wait, [&] { return watchStop; })) return;
      }
      std::unique_lock lane(orders.mu, std::try_to_lock);
      if (!lane.owns_lock()) continue;  // an order is using it
      failures = openOrders() ? 0 : failures + 1;
    }
  }
};

Client::Client(std::string apiKey, std::string apiSecret, std::string baseURL) : impl_(std::make_unique<Impl>()) {
  // Neither is ever put into an error text.
  if (utils::HasControlCharacter(apiKey))
    impl_->keyErr = utils::Error("the API key holds a control character: signed requests are not sent");
  else if (utils::HasControlCharacter(apiSecret))
    impl_->keyErr = utils::Error("the API secret holds a control character: signed requests are not sent");
  impl_->apiKey = std::move(apiKey);
  impl_->signer = std::make_unique<Signer>(apiSecret);
  std::fill(apiSecret.begin(), apiSecret.end(), '\0');
  impl_->url = ParseURL(baseURL);
  if (!impl_->url.err && impl_->url.value.Target != "/")
    impl_->url.err = utils::Error("invalid API address: a path is not allowed");
  if (!impl_->url.err) {
    // The head as Beast writes it, Content-Length (which it puts last) left open.
    auto req = impl_->build(http::verb::post, kOrderPath, "", true);
    req.erase(http::field::content_length);
    std::ostringstream head;
    head << req.base();
    impl_->orderHead = head.str();
    impl_->orderHead.resize(impl_->orderHead.size() - 2);  // the blank line that ends the head
    impl_->orderHead += "Content-Length: ";
  }
}

Client::~Client() = default;

void Client::StartOrderConnection() {
  Impl& i = *impl_;
  std::lock_guard lock(i.watchMu);
  if (i.watch.joinable() || i.watchStop || i.url.err) return;
  // The first opening happens at once, on the watch thread (the caller does not wait for it).
  i.watch = std::thread([&i] { i.watchOrders(); });
}

void Client::Cancel() { impl_->general.cancel(); }

void Client::SetNoticeHandler(NoticeHandler handler) { impl_->onNotice = std::move(handler); }
std::chrono::milliseconds Client::ClockOffset() const { return std::chrono::milliseconds(impl_->offsetMs.load()); }
int64_t Client::UsedWeight() const { return impl_->usedWeight.load(); }
int64_t Client::OrderCount() const { return impl_->orderCount.load(); }
int64_t Client::OrderConnectionsOpened() const { return impl_->orders.opened.load(); }

utils::Result<std::string> Client::Get(std::string_view path, std::string_view query) {
  std::string target(path);
  if (!query.empty()) target += "?" + std::string(query);
  Answer a = impl_->request(impl_->general, http::verb::get, target, "", false, "GET " + std::string(path), false);
  return {std::move(a.body), a.err};
}

utils::Result<std::chrono::milliseconds> Client::SyncTime() { return syncTime(impl_->general); }

utils::Result<std::chrono::milliseconds> Client::syncTime(Lane& lane) {
  const int64_t before = nowMs();
  Answer a = impl_->request(lane, http::verb::get, "/api/v3/time", "", false, "GET /api/v3/time", false);
  const int64_t after = nowMs();
  if (a.err) return {{}, a.err};
  auto [server, decodeErr] = DecodeServerTime(a.body);
  if (decodeErr) return {{}, decodeErr};
  // The exchange read its clock somewhere between our two readings.
  const std::chrono::milliseconds offset(server - (before + (after - before) / 2));
  impl_->offsetMs = offset.count();
  if (impl_->onNotice) impl_->onNotice(Notice{Notice::Kind::kClockOffset, offset, ""});
  return utils::Ok(offset);
}

std::string Client::signedPayload(std::string_view params) const {
  std::string payload(params);
  if (!payload.empty()) payload += '&';
  payload += "recvWindow=" + std::to_string(kRecvWindowMs) +
             "&timestamp=" + std::to_string(nowMs() + impl_->offsetMs.load());
  payload += "&signature=" + impl_->signer->Hex(payload);
  return payload;
}

Client::Answer Client::signedRequest(std::string_view method, std::string_view path, std::string_view params,
                                     bool resend) {
  http::verb verb = http::string_to_verb(method);
  if (verb != http::verb::get && verb != http::verb::post && verb != http::verb::delete_) {
    Answer a;
    a.err = utils::Error("unsupported method " + std::string(method));
    return a;
  }
  const bool order = verb == http::verb::post && path == "/api/v3/order";
  // The order path has a connection of its own.
  Lane& lane = path == "/api/v3/order" || path == "/api/v3/myTrades" ? impl_->orders : impl_->general;
  const std::string description = std::string(method) + " " + std::string(path);
  const int64_t startNs =
      requestObserver.load(std::memory_order_relaxed) ? Clock::now().time_since_epoch().count() : 0;
  Answer a;
  for (int attempt = resend ? 1 : 0; attempt < 2; ++attempt) {
    const std::string payload = signedPayload(params);
    if (verb == http::verb::post) {
      a = impl_->request(lane, verb, std::string(path), payload, true, description, order, startNs);
    } else {
      a = impl_->request(lane, verb, std::string(path) + "?" + payload, "", true, description, order, startNs);
    }
    // Refused for its timestamp: read the exchange's clock again (on the same connection, so
    // that an order does not wait behind other requests) and send it once more.
    if (a.code != kTimestampRefused || attempt == 1) break;
    syncTime(lane);
  }
  return a;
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

utils::Result<std::vector<BookTicker>> Client::GetBookTickers(std::vector<std::string>* skipped) {
  if (skipped) skipped->clear();
  auto [body, err] = Get("/api/v3/ticker/bookTicker");
  if (err) return {{}, err};
  return DecodeBookTickers(body, skipped);
}

utils::Result<BookTicker> Client::GetBookTicker(std::string_view symbol) {
  bool plain = !symbol.empty();
  for (char c : symbol) plain = plain && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
  if (!plain) return {BookTicker{}, utils::Error("book ticker: not a symbol name")};
  auto [body, err] = Get("/api/v3/ticker/bookTicker", "symbol=" + std::string(symbol));
  if (err) return {BookTicker{}, err};
  // One ticker object: decoded as a list of one, with the list's checks.
  auto [tickers, derr] = DecodeBookTickers("[" + body + "]");
  if (derr) return {BookTicker{}, derr};
  if (tickers.size() != 1 || tickers[0].Symbol != symbol)
    return {BookTicker{}, utils::Error("book ticker: the answer is not " + std::string(symbol) + "'s")};
  return utils::Ok(std::move(tickers[0]));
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

std::string orderParams(std::string_view symbol, std::string_view side, std::string_view quantity,
                        std::string_view clientOrderId) {
  std::string params = "symbol=" + QueryEscape(symbol) + "&side=" + QueryEscape(side) +
                       "&type=MARKET&quantity=" + QueryEscape(quantity);
  if (!clientOrderId.empty()) params += "&newClientOrderId=" + QueryEscape(clientOrderId);
  return params;
}

}  // namespace

OrderReply Client::CreateMarketOrder(std::string_view symbol, std::string_view side, std::string_view quantity,
                                     std::string_view clientOrderId) {
  Answer a = signedRequest("POST", kOrderPath, orderParams(symbol, side, quantity, clientOrderId));
  return orderReply(std::move(a.err), a.maybeApplied, a.code, a.body);
}

PendingOrder Client::TrySendOrder(std::string_view symbol, std::string_view side, std::string_view quantity,
                                  std::string_view clientOrderId) {
  PendingOrder p;
  Impl& i = *impl_;
  Lane& lane = i.orders;
  if (i.url.err || !lane.mu.try_lock()) return p;  // in use: the usual way waits for it
  std::unique_lock hold(lane.mu, std::adopt_lock);
  lane.dropIfClosed();
  if (!lane.open()) return p;  // connecting is left to the usual way
  const bool observed = requestObserver.load(std::memory_order_relaxed) != nullptr;
  if (observed) p.startNs_ = Clock::now().time_since_epoch().count();
  // A refusal (a key that cannot be sent, a hold after a 429 or 418) is the usual way's to report.
  if (i.refused(lane, kOrderPath, true, true)) return p;
  p.params_ = orderParams(symbol, side, quantity, clientOrderId);
  const std::string payload = signedPayload(p.params_);
  std::string text = i.orderHead;
  text += std::to_string(payload.size());
  text += "\r\n\r\n";
  text += payload;
  beast::error_code ec;
  if (observed) p.writeNs_ = Clock::now().time_since_epoch().count();
  if (lane.plain)
    asio::write(*lane.plain, asio::buffer(text), ec);
  else
    asio::write(*lane.tls, asio::buffer(text), ec);
  p.client_ = this;
  p.clientOrderId_ = clientOrderId;
  if (ec) {
    lane.close();
    // The exchange had closed the kept connection: nothing of the order was processed, and the
    // usual way sends it on a new one.
    if (ClosedByPeer(ec)) return PendingOrder();
    p.state_ = PendingOrder::State::kFailed;
    p.sendErr_ = "POST " + std::string(kOrderPath) + ": send: " + ec.message();
    return p;
  }
  if (observed) p.sentNs_ = Clock::now().time_since_epoch().count();
  p.deadline_ = Clock::now() + kRequestTimeout;
  p.state_ = PendingOrder::State::kPending;
  hold.release();  // held until Receive
  return p;
}

PendingOrder::PendingOrder(PendingOrder&& other) noexcept
    : state_(other.state_),
      client_(other.client_),
      params_(std::move(other.params_)),
      clientOrderId_(std::move(other.clientOrderId_)),
      sendErr_(std::move(other.sendErr_)),
      startNs_(other.startNs_),
      writeNs_(other.writeNs_),
      sentNs_(other.sentNs_),
      deadline_(other.deadline_) {
  other.state_ = State::kNotTried;
}

PendingOrder::~PendingOrder() {
  if (state_ != State::kPending) return;
  Client::Lane& lane = client_->impl_->orders;
  lane.close();  // the unread answer must not be taken for the next request's
  lane.mu.unlock();
}

OrderReply PendingOrder::Receive() {
  const std::string description = "POST " + std::string(kOrderPath);
  Client::Answer a;
  switch (state_) {
    case State::kNotTried:
    case State::kReceived:
      return OrderReply{{}, utils::Error(description + ": not sent"), false, 0};
    case State::kFailed:
      a.err = utils::Error(sendErr_);
      break;
    case State::kPending: {
      Client::Lane& lane = client_->impl_->orders;
      std::unique_lock hold(lane.mu, std::adopt_lock);
      a.writeNs = writeNs_;
      a.sentNs = sentNs_;
      bool nothingArrived = false;
      client_->impl_->receive(lane, deadline_, description, a, nothingArrived);
      break;
    }
  }
  state_ = State::kReceived;
  client_->impl_->report(beast::http::verb::post, kOrderPath, true, startNs_, a);
  if (a.code == kTimestampRefused) {
    // Refused for its timestamp: sent once more after the exchange's clock was read, as usual.
    client_->syncTime(client_->impl_->orders);
    a = client_->signedRequest("POST", kOrderPath, params_, true);
  }
  return orderReply(std::move(a.err), a.maybeApplied, a.code, a.body);
}

OrderReply Client::GetOrder(std::string_view symbol, std::string_view clientOrderId) {
  std::string params = "symbol=" + QueryEscape(symbol) + "&origClientOrderId=" + QueryEscape(clientOrderId);
  Answer a = signedRequest("GET", "/api/v3/order", params);
  return orderReply(std::move(a.err), a.maybeApplied, a.code, a.body);
}

utils::Result<std::vector<Trade>> Client::GetMyTrades(std::string_view symbol, int64_t orderId) {
  std::string params = "symbol=" + QueryEscape(symbol) + "&orderId=" + std::to_string(orderId);
  Answer a = signedRequest("GET", "/api/v3/myTrades", params);
  if (a.err) return {{}, a.err};
  return DecodeTrades(a.body);
}

}  // namespace client
