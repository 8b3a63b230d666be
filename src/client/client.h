#pragma once
// The exchange's REST client.
//
// Two persistent keep-alive connections per client, each with its own lock:
// the order connection carries the order path only (POST /api/v3/order, the
// order lookup GET /api/v3/order and GET /api/v3/myTrades), the other one
// everything else (market data, account, time). Requests on one connection
// are serialised, so one client may be shared by several threads, and an
// order never waits behind a price snapshot or an account request. With
// StartOrderConnection the order connection is opened ahead of the first
// order and reopened soon after the exchange has closed it, so that an order
// finds it ready. A connection the server has closed is reopened for the
// next request; when a request on
// a reused connection fails before any byte of the answer arrived because
// the server had closed it, the request is sent once more on a new
// connection (a POST only when its sending itself failed). A signed request
// refused with -1021 (its timestamp outside the exchange's window) is sent
// once more after the server time has been read again: it was refused, so
// this cannot repeat it. Nothing else is ever retried (an order is never
// sent twice).
//
// Time limits: connecting (TCP, proxy CONNECT and TLS handshake) at most
// 30 s; a whole request, connecting included, at most 30 s. Cancel ends
// the requests in progress on the general connection at once and refuses
// every later one there (for a stop during start-up).
//
// The exchange's clock: SyncTime reads GET /api/v3/time and keeps the
// difference to the local clock; signed requests carry the local time plus
// that offset. It is read again on every -1021.
//
// Rate limits (one state for both connections): every answer's
// X-MBX-USED-WEIGHT-1M and X-MBX-ORDER-COUNT-10S are kept (UsedWeight, OrderCount). After an HTTP 429 nothing is sent to
// the limit that was hit (new orders for -1015, every request otherwise)
// until its Retry-After has passed; after an HTTP 418 (the IP is banned)
// nothing at all is sent for the banned time. A request held back this way
// fails at once without reaching the exchange.
//
// TLS peers are verified against the system trust store (SSL_CERT_FILE
// applies) with host name verification; SNI is sent for host names. The
// HTTPS_PROXY (https_proxy) setting is honoured with CONNECT, except for
// loopback hosts and hosts listed in NO_PROXY.
//
// Errors are returned, never logged; what the owner should hear about (a
// clock offset, a rate limit, a ban) goes to the notice handler. Error texts
// never contain the API key, the secret, a signature or the query of a
// signed request. An HTTP status of 400 or more gives "code=<code>,
// msg=<msg> (HTTP <status>)" from the exchange's error body; an answer that
// is not JSON gives "answer is not JSON (HTTP 200, text/html)".
//
// Nothing unchecked goes into a request line or header: an address with a
// space or a control character is refused (ParseURL), so is a request target
// with one, and when the API key or secret holds a control character no
// signed request is sent at all.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/records.h"
#include "base/result.h"

namespace client {

inline constexpr std::chrono::seconds kConnectTimeout{30};
inline constexpr std::chrono::seconds kRequestTimeout{30};
inline constexpr int kRecvWindowMs = 5000;
// How long nothing is sent after a 429 or 418 whose Retry-After is missing or unreadable.
inline constexpr std::chrono::seconds kDefaultRetryAfter{60};
// How often StartOrderConnection's watch looks at the order connection.
inline constexpr std::chrono::milliseconds kOrderConnectionCheck{1000};

// The answer to an order request or an order lookup.
struct OrderReply {
  OrderResponse value;
  utils::Error err;
  // The request may have reached the exchange, but no usable answer came back: the
  // connection failed after the request was sent, the exchange answered HTTP 5xx (for
  // example -1007, "execution status unknown"), or a 2xx body did not decode. The order
  // may or may not exist; only a lookup can tell.
  bool unknown = false;
  int64_t code = 0;  // the exchange's error code when it answered one
  // The exchange answered that it has no such order (it never reached the exchange, or has
  // not yet become visible there).
  bool NoSuchOrder() const { return err && code == kNoSuchOrderCode; }

  static constexpr int64_t kNoSuchOrderCode = -2013;
};

// Something the client's owner should know about; the client itself never logs.
struct Notice {
  enum class Kind {
    kClockOffset,  // the exchange's clock was read: value is its offset to ours
    kRateLimited,  // HTTP 429: value is how long nothing is sent to that limit
    kBanned,       // HTTP 418: value is how long nothing at all is sent
  };
  Kind kind;
  std::chrono::milliseconds value{};
  std::string limit;  // kRateLimited: "orders" or "requests"
};
using NoticeHandler = std::function<void(const Notice&)>;

// One REST request as the process's metrics count it (the status page): what was asked and
// how it ended. Carries no parameter, key or signature.
struct RequestNote {
  std::string_view method;    // "GET", "POST"
  std::string_view endpoint;  // the path without the query, e.g. "/api/v3/order"
  unsigned status = 0;        // the HTTP status; 0: no answer
  bool sent = false;          // the request went out whole (not held back, connected)
  bool order = false;         // a new order (POST /api/v3/order)
  int64_t code = 0;           // the exchange's error code, when it answered one
  // While an observer is set: steady-clock nanoseconds when the request had been handed whole
  // to the socket (signed and written); 0 when it was not sent.
  int64_t sentNs = 0;
  // While an observer is set: steady-clock nanoseconds when the client was asked for the
  // request (before it was signed).
  int64_t startNs = 0;
  // While an observer is set: steady-clock nanoseconds when the write of the whole request to
  // the socket began (signed, connected); 0 when it was not written.
  int64_t writeNs = 0;
};
using RequestObserver = void (*)(const RequestNote&);
// Process-wide: called on the requesting thread after every request of every client,
// outside the client's lock; it must not block. nullptr (the default): none.
void SetRequestObserver(RequestObserver observer);

class Client;

// An order written on the calling thread whose answer is read later, on any thread: see
// Client::TrySendOrder. While it is pending it holds the order connection (no other request
// goes out on it), so Receive should follow at once. It must not outlive its client. Destroyed
// while still pending, it closes the connection: its answer, and with it what is known of the
// order, is lost, so callers always Receive it.
class PendingOrder {
 public:
  PendingOrder() = default;
  PendingOrder(PendingOrder&& other) noexcept;
  PendingOrder& operator=(PendingOrder&&) = delete;
  ~PendingOrder();

  // The order went out (Receive tells what became of it), or its sending failed (Receive
  // returns why). False: nothing was tried, the caller sends the order the usual way.
  bool Tried() const { return state_ != State::kNotTried; }
  const std::string& ClientOrderId() const { return clientOrderId_; }
  // The answer, exactly as CreateMarketOrder would return it (a refusal for its timestamp is
  // sent once more after the exchange's clock was read, as there). Once only; blocks until
  // the answer came or the request's time limit passed.
  OrderReply Receive();

 private:
  friend class Client;
  enum class State { kNotTried, kPending, kFailed, kReceived };
  State state_ = State::kNotTried;
  Client* client_ = nullptr;
  std::string params_;         // the order's parameters, for a second sending after -1021
  std::string clientOrderId_;
  std::string sendErr_;        // kFailed: why the sending failed
  int64_t startNs_ = 0, writeNs_ = 0, sentNs_ = 0;
  std::chrono::steady_clock::time_point deadline_{};
};

class Client {
 public:
  // baseURL: "https://host[:port]" or "http://host[:port]", no path.
  Client(std::string apiKey, std::string apiSecret, std::string baseURL);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // GET /api/v3/exchangeInfo; symbols with a number that is not a plain decimal are left
  // out and named in Skipped.
  utils::Result<ExchangeInfo> GetExchangeInfo();
  // GET /api/v3/ticker/bookTicker; tickers left out for a bad number are named in *skipped.
  utils::Result<std::vector<BookTicker>> GetBookTickers(std::vector<std::string>* skipped = nullptr);
  // GET /api/v3/ticker/bookTicker?symbol=: one symbol's best bid and ask. The symbol must be
  // upper-case letters and digits (anything else is refused before sending); the answer must
  // be that symbol's ticker.
  utils::Result<BookTicker> GetBookTicker(std::string_view symbol);
  utils::Result<Account> GetAccount();  // signed GET /api/v3/account
  // Signed POST /api/v3/order with symbol, side (BUY or SELL), type=MARKET,
  // quantity (decimal text, sent as given) and, when not empty, newClientOrderId.
  OrderReply CreateMarketOrder(std::string_view symbol, std::string_view side, std::string_view quantity,
                               std::string_view clientOrderId = {});
  // CreateMarketOrder in two halves, for an order that must leave at once: writes the signed
  // request on the calling thread and returns without waiting for the answer, which
  // PendingOrder::Receive reads (on any thread). Only when it can go out at once: the order
  // connection is open and free, nothing holds orders back. Otherwise nothing is tried (an
  // untried PendingOrder) and the caller sends the order the usual way, which connects, waits
  // for the connection or reports the hold. The request is the one CreateMarketOrder sends,
  // byte for byte; it is written without a time limit (a few hundred bytes on an idle
  // connection never wait for room), its answer is read within kRequestTimeout.
  PendingOrder TrySendOrder(std::string_view symbol, std::string_view side, std::string_view quantity,
                            std::string_view clientOrderId);
  // Signed GET /api/v3/order for the order with this client order id.
  OrderReply GetOrder(std::string_view symbol, std::string_view clientOrderId);
  // Signed GET /api/v3/myTrades for the trades (fills) of one order, on the order connection.
  utils::Result<std::vector<Trade>> GetMyTrades(std::string_view symbol, int64_t orderId);

  // Opens the order connection now, and from then on looks at it every
  // kOrderConnectionCheck while no order uses it: once the exchange has closed
  // it (or it could not be opened), it is opened again (failed attempts are
  // spaced out, up to 30 s apart). Idempotent. Runs a thread until the client
  // is destroyed or cancelled.
  void StartOrderConnection();
  // Ends every request in progress on the general connection (market data, account, time)
  // at once (it fails with "cancelled"; one that went out whole counts as sent with no
  // answer) and refuses every later one there. The order path is never cut short: an order,
  // its lookup and its trades go on as before. Cannot be undone. Safe from any thread.
  void Cancel();

  // GET /api/v3/time: keeps the exchange's clock minus ours for signing and returns it
  // (also handed to the notice handler).
  utils::Result<std::chrono::milliseconds> SyncTime();
  std::chrono::milliseconds ClockOffset() const;
  // The last X-MBX-USED-WEIGHT-1M and X-MBX-ORDER-COUNT-10S answered; -1 before any.
  int64_t UsedWeight() const;
  int64_t OrderCount() const;
  // How many times the order connection has been opened (a kept connection is opened once).
  int64_t OrderConnectionsOpened() const;
  // Called on the requesting thread, outside the client's lock. Set before use.
  void SetNoticeHandler(NoticeHandler handler);

  // An unsigned GET; query without the leading "?". Returns the body.
  utils::Result<std::string> Get(std::string_view path, std::string_view query = {});
  // A signed request: params (already query-encoded, may be empty) followed
  // by recvWindow and timestamp, signed with HMAC-SHA256. GET sends them as
  // the query string, POST as an application/x-www-form-urlencoded body.
  utils::Result<std::string> Signed(std::string_view method, std::string_view path, std::string_view params);

 private:
  struct Impl;
  struct Lane;
  struct Answer;
  friend class PendingOrder;
  // resend: this is already the second sending after a -1021 (no further one).
  Answer signedRequest(std::string_view method, std::string_view path, std::string_view params, bool resend = false);
  // params followed by recvWindow, timestamp and signature.
  std::string signedPayload(std::string_view params) const;
  utils::Result<std::chrono::milliseconds> syncTime(Lane& lane);
  std::unique_ptr<Impl> impl_;
};

}  // namespace client
