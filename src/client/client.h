#pragma once
// The exchange's REST client.
//
// One persistent keep-alive connection per client; requests are serialised
// by a mutex, so one client may be shared by several threads. A connection
// the server has closed is reopened for the next request; when a request on
// a reused connection fails before any byte of the answer arrived because
// the server had closed it, the request is sent once more on a new
// connection. Nothing else is ever retried (an order is never sent twice).
//
// Time limits: connecting (TCP, proxy CONNECT and TLS handshake) at most
// 30 s; a whole request, connecting included, at most 30 s.
//
// TLS peers are verified against the system trust store (SSL_CERT_FILE
// applies) with host name verification; SNI is sent for host names. The
// HTTPS_PROXY (https_proxy) setting is honoured with CONNECT, except for
// loopback hosts and hosts listed in NO_PROXY.
//
// Errors are returned, never logged. Their texts never contain the API key,
// the secret, a signature or the query of a signed request. An HTTP status
// of 400 or more gives "code=<code>, msg=<msg> (HTTP <status>)" from the
// exchange's error body.
#include <chrono>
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

class Client {
 public:
  // baseURL: "https://host[:port]" or "http://host[:port]", no path.
  Client(std::string apiKey, std::string apiSecret, std::string baseURL);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  utils::Result<ExchangeInfo> GetExchangeInfo();            // GET /api/v3/exchangeInfo
  utils::Result<std::vector<BookTicker>> GetBookTickers();  // GET /api/v3/ticker/bookTicker
  utils::Result<Account> GetAccount();                      // signed GET /api/v3/account
  // Signed POST /api/v3/order with symbol, side (BUY or SELL), type=MARKET and
  // quantity (decimal text, sent as given).
  utils::Result<OrderResponse> CreateMarketOrder(std::string_view symbol, std::string_view side,
                                                 std::string_view quantity);

  // An unsigned GET; query without the leading "?". Returns the body.
  utils::Result<std::string> Get(std::string_view path, std::string_view query = {});
  // A signed request: params (already query-encoded, may be empty) followed
  // by recvWindow and timestamp, signed with HMAC-SHA256. GET sends them as
  // the query string, POST as an application/x-www-form-urlencoded body.
  utils::Result<std::string> Signed(std::string_view method, std::string_view path, std::string_view params);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace client
