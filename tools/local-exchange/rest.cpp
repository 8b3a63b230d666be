/*
 * Answers the REST API. HandleRest splits the target, hands /admin/ paths to the admin handler,
 * reads the query and then the body into one parameter list, and charges the request weight. It
 * then tries the fault answers in a fixed order (rate limit, failed path, HTML page) before Route
 * serves the request. Route answers ping, time, exchange info and book tickers without a key, and
 * the account, order and trade paths only after Authenticate passes. Every authenticated order
 * post raises the ten-second order count reported in a header.
 */
#include "rest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <charconv>
#include <chrono>

#include "admin.h"
#include "json_out.h"

namespace localx {
namespace {

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// '+' becomes a space and "%41" becomes the byte 4*16+1 = 65; a '%' without two hex digits after
// it is copied as is.
std::string Decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && Hex(s[i + 1]) >= 0 && Hex(s[i + 2]) >= 0) {
      out += static_cast<char>(Hex(s[i + 1]) * 16 + Hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

RestAnswer Error(int status, int code, std::string_view msg) { return RestAnswer{status, ErrorJson(code, msg)}; }

// The whole text must parse as a number, so "12a" fails; from_chars accepts a leading '-', and
// callers check the sign themselves.
bool ParseInt(std::string_view s, int64_t* out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && p == s.data() + s.size();
}

// Drops every "signature" pair; the result is what gets recorded on faults and what PlaceOrder
// receives.
Params WithoutSignatureParam(const Params& params) {
  Params out;
  for (const auto& kv : params)
    if (kv.first != "signature") out.push_back(kv);
  return out;
}

// Signed request checks against the server clock. Returns an answer when the request is refused.
std::optional<RestAnswer> Authenticate(const Exchange& ex, const RestRequest& req, std::string_view query,
                                       const Params& params) {
  // The key is compared in constant time; neither it nor the signature is echoed.
  const std::string& key = ex.options().api_key;
  // Sizes are compared first so CRYPTO_memcmp only sees equal lengths; a missing key header gets
  // the same 401 as a wrong key.
  if (!req.api_key || req.api_key->size() != key.size() ||
      CRYPTO_memcmp(req.api_key->data(), key.data(), key.size()) != 0)
    return Error(401, -2015, "Invalid API-key, IP, or permissions for action.");
  std::optional<std::string> sig_q, sig_b;
  // The signed text is the raw query and the raw body joined with no separator, each without its
  // signature pair, so the HMAC covers the bytes as sent rather than the decoded parameters.
  std::string payload = WithoutSignature(query, &sig_q) + WithoutSignature(req.body, &sig_b);
  const std::string* ts = FindParam(params, "timestamp");
  if (!ts || ts->empty())
    return Error(400, -1102, "Mandatory parameter 'timestamp' was not sent, was empty/null, or malformed.");
  // A signature in the query is used when both the query and the body carry one.
  std::optional<std::string> sig = sig_q ? sig_q : sig_b;
  if (!sig) return Error(400, -1102, "Mandatory parameter 'signature' was not sent, was empty/null, or malformed.");
  std::string expected = HmacSha256Hex(ex.options().api_secret, payload);
  if (sig->size() != expected.size() || CRYPTO_memcmp(sig->data(), expected.data(), expected.size()) != 0)
    return Error(400, -1022, "Signature for this request is not valid.");
  // The signature is verified before the timestamp is parsed, so a wrongly signed request with a
  // bad timestamp gets -1022.
  int64_t timestamp = 0;
  if (!ParseInt(*ts, &timestamp))
    return Error(400, -1100, "Illegal characters found in parameter 'timestamp'; legal range is '^[0-9]{1,20}$'.");
  // 5000 when recvWindow is absent; 60000 is accepted and 60001 is refused.
  int64_t window = 5000;
  if (const std::string* rw = FindParam(params, "recvWindow")) {
    if (!ParseInt(*rw, &window) || window < 0)
      return Error(400, -1100, "Illegal characters found in parameter 'recvWindow'.");
    if (window > 60000) return Error(400, -1131, "recvWindow must be less than 60000");
  }
  int64_t now = ex.ServerMs();
  // With now at 10000, a timestamp of 10999 passes and 11000 is refused.
  if (timestamp >= now + 1000)
    return Error(400, -1021, "Timestamp for this request was 1000ms ahead of the server's time.");
  // With now at 10000 and a 5000 window, a timestamp of 5000 passes and 4999 is refused.
  if (now - timestamp > window) return Error(400, -1021, "Timestamp for this request is outside of the recvWindow.");
  return std::nullopt;
}

bool IsOrderPost(const RestRequest& req, std::string_view path) {
  return path == "/api/v3/order" && req.method == "POST";
}

// 429 or 418 with Retry-After while the rate-limit switch covers the path.
std::optional<RestAnswer> RateLimitAnswer(Exchange& ex, const Faults& f, const RestRequest& req,
                                          std::string_view path, const Params& params) {
  // The switch is timed by the wall clock, while the ban-until text below uses server time.
  int64_t now = ex.WallMs();
  if (!f.RateLimited(path, now)) return std::nullopt;
  // Only order posts are recorded as faults; other paths are just refused.
  if (IsOrderPost(req, path)) ex.RecordFault(params, f.rate_limit);
  int64_t left = f.RateLimitSecondsLeft(now);
  RestAnswer a =
      f.rate_limit == 418
          ? Error(418, -1003,
                  "Way too much request weight used; IP banned until " + std::to_string(ex.ServerMs() + left * 1000) +
                      ". Please use WebSocket Streams for live updates to avoid bans.")
          : Error(429, -1003,
                  "Too many requests; current limit of IP(127.0.0.1) request weight is 6000 per 1 MINUTE. "
                  "Please use WebSocket Streams for live updates to avoid polling the API.");
  // Retry-After carries the seconds left on the switch.
  a.headers.emplace_back("Retry-After", std::to_string(left));
  return a;
}

// An HTTP error instead of the answer, the request not applied.
std::optional<RestAnswer> FailPathAnswer(Exchange& ex, const RestRequest& req, std::string_view path,
                                         const Params& params) {
  // "METHOD PATH" names one method of a path ("GET /api/v3/order": the look-ups, not the orders).
  std::optional<int> failed = ex.TakeFailPath(req.method + " " + std::string(path));
  // A switch naming the method is looked up first; the bare path only when none matched.
  if (!failed) failed = ex.TakeFailPath(std::string(path));
  if (!failed) return std::nullopt;
  int status = *failed;
  if (IsOrderPost(req, path)) ex.RecordFault(params, status);
  // 429 and 418 get the rate-limit code -1003, 5xx gets -1000 with the unknown-error text, and any
  // other status gets -1000 "Request refused.".
  if (status == 429) return Error(429, -1003, "Too many requests; current limit is 6000 request weight per 1 MINUTE.");
  if (status == 418) return Error(418, -1003, "Way too many requests; IP banned.");
  if (status >= 500) return Error(status, -1000, "An unknown error occurred while processing the request.");
  return Error(status, -1000, "Request refused.");
}

// A page that is not JSON (as a proxy or maintenance page would answer), the request not applied.
std::optional<RestAnswer> HtmlPathAnswer(Exchange& ex, const Faults& f, const RestRequest& req,
                                         std::string_view path, const Params& params) {
  // Keyed by path alone, so every method of the path gets the page; the mapped value is the HTTP
  // status.
  auto it = f.html_paths.find(std::string(path));
  if (it == f.html_paths.end()) return std::nullopt;
  if (IsOrderPost(req, path)) ex.RecordFault(params, it->second, "text/html");
  RestAnswer a{it->second,
               "<!DOCTYPE html>\n<html><head><title>Service unavailable</title></head>\n"
               "<body><h1>Service unavailable</h1><p>Please try again later.</p></body></html>\n"};
  a.content_type = "text/html; charset=utf-8";
  return a;
}

// The answer an order-fault switch makes of an applied order's answer.
RestAnswer AfterOrder(HttpAnswer answer, OrderFault fault) {
  // The order has already been applied; k503 and kReset discard its answer, and kTruncate halves
  // the body (400 bytes become 200), cutting off its closing brace.
  switch (fault) {
    case OrderFault::k503:
      return Error(503, -1007,
                   "Timeout waiting for response from backend server. Send status unknown; execution status "
                   "unknown.");
    case OrderFault::kReset: {
      RestAnswer a;
      a.reset = true;
      return a;
    }
    case OrderFault::kTruncate:
      answer.body.resize(answer.body.size() / 2);
      break;
    case OrderFault::kNone:
      break;
  }
  return RestAnswer{answer.status, std::move(answer.body)};
}

RestAnswer Route(Exchange& ex, const RestRequest& req, std::string_view path, std::string_view query,
                 const Params& params) {
  bool get = req.method == "GET";
  if (path == "/api/v3/ping" && get) return {200, "{}"};
  if (path == "/api/v3/time" && get) return {200, "{\"serverTime\":" + std::to_string(ex.ServerMs()) + "}"};
  if (path == "/api/v3/exchangeInfo" && get) return {200, ex.ExchangeInfoJson()};
  if (path == "/api/v3/ticker/bookTicker" && get) {
    // A "symbols" list is refused even when "symbol" is also sent.
    if (FindParam(params, "symbols")) return Error(400, -1101, "Only one symbol or every symbol is served here.");
    if (const std::string* symbol = FindParam(params, "symbol")) {
      std::optional<std::string> one = ex.BookTickerJson(*symbol);
      if (!one) return Error(400, -1121, "Invalid symbol.");
      return {200, std::move(*one)};
    }
    return {200, ex.BookTickerJson()};
  }
  bool account = path == "/api/v3/account" && get;
  bool query_order = path == "/api/v3/order" && get;
  bool my_trades = path == "/api/v3/myTrades" && get;
  // Unknown paths and methods get 404 before any key check.
  if (!account && !query_order && !my_trades && !IsOrderPost(req, path))
    return Error(404, -1000, "Unknown path or method.");
  if (auto refused = Authenticate(ex, req, query, params)) return *refused;
  if (account) return {200, ex.AccountJson()};
  if (my_trades) {
    HttpAnswer a = ex.QueryTrades(params);
    return {a.status, std::move(a.body)};
  }
  if (query_order) {
    HttpAnswer a = ex.QueryOrder(params);
    return {a.status, std::move(a.body)};
  }
  // Every authenticated order post counts as one order, whether PlaceOrder fills it, refuses it or
  // a fault rewrites its answer.
  PlacedOrder placed = ex.PlaceOrder(WithoutSignatureParam(params));
  ex.AddOrders(1);
  return AfterOrder(std::move(placed.answer), placed.fault);
}

}  // namespace

// Wall-clock milliseconds since the Unix epoch.
int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// HMAC-SHA256 of the payload under the secret, in lowercase hex: 32 bytes give 64 characters.
std::string HmacSha256Hex(std::string_view secret, std::string_view payload) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), mac, &len);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += hex[mac[i] >> 4];
    out += hex[mac[i] & 15];
  }
  return out;
}

// Pairs are appended, so parsing the query and then the body lets FindParam prefer the query's
// value for a repeated key. Empty parts are skipped and a part without '=' gets an empty value.
void ParseForm(std::string_view text, Params* out) {
  while (!text.empty()) {
    size_t amp = text.find('&');
    std::string_view part = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (part.empty()) continue;
    size_t eq = part.find('=');
    if (eq == std::string_view::npos) out->emplace_back(Decode(part), "");
    else out->emplace_back(Decode(part.substr(0, eq)), Decode(part.substr(eq + 1)));
  }
}

// Works on the raw text and keeps the other parts in their order; when signature appears more than
// once, the last one is kept.
std::string WithoutSignature(std::string_view raw, std::optional<std::string>* signature) {
  std::string out;
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view part = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (part.substr(0, 10) == "signature=") {
      *signature = std::string(part.substr(10));
      continue;
    }
    if (!out.empty()) out += '&';
    out += part;
  }
  return out;
}

RestAnswer HandleRest(Exchange& ex, const RestRequest& req) {
  std::string_view target = req.target;
  size_t qmark = target.find('?');
  std::string_view path = target.substr(0, qmark);
  std::string_view query = qmark == std::string_view::npos ? std::string_view() : target.substr(qmark + 1);
  // Admin paths are not weighed and no fault switch applies to them.
  if (path.substr(0, 7) == "/admin/") return HandleAdmin(ex, req, path);

  // Every request weighs, whatever its answer.
  Params params;
  ParseForm(query, &params);
  ParseForm(req.body, &params);
  // Weight is added before any fault check, so refused requests count too; a "symbol" parameter
  // decides the book ticker's weight of 2 or 4.
  int64_t used = ex.AddWeight(RequestWeight(req.method, path, FindParam(params, "symbol") != nullptr));
  // One copy of the switches per request, so every check below sees the same state.
  Faults faults = ex.GetFaults();
  Params recorded = WithoutSignatureParam(params);

  std::optional<RestAnswer> a = RateLimitAnswer(ex, faults, req, path, recorded);
  if (!a) a = FailPathAnswer(ex, req, path, recorded);
  if (!a) a = HtmlPathAnswer(ex, faults, req, path, recorded);
  if (!a) a = Route(ex, req, path, query, params);
  // The delay applies to every answer, fault answers included.
  a->delay_ms = faults.DelayFor(path);
  a->headers.emplace_back("X-MBX-USED-WEIGHT-1M", std::to_string(used));
  // AddOrders(0) reads the count without adding to it; only order posts get this header.
  if (IsOrderPost(req, path)) a->headers.emplace_back("X-MBX-ORDER-COUNT-10S", std::to_string(ex.AddOrders(0)));
  return std::move(*a);
}

}  // namespace localx
