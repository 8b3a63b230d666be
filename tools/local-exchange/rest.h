#pragma once
// REST requests of the exchange's spot API (/api/v3/...) and the admin API
// for tests (/admin/...), independent of the transport. Safe from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exchange.h"

namespace localx {

struct RestRequest {
  std::string method;  // "GET", "POST", ...
  std::string target;  // path with query string
  std::optional<std::string> api_key;  // X-MBX-APIKEY
  std::string body;
};

struct RestAnswer {
  RestAnswer() = default;
  RestAnswer(int status, std::string body, int64_t delay_ms = 0)
      : status(status), body(std::move(body)), delay_ms(delay_ms) {}

  int status = 200;
  std::string body;
  int64_t delay_ms = 0;  // answer only after this delay (fault switch)
  std::string content_type = "application/json;charset=UTF-8";
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type and Server
  bool reset = false;  // reset the connection instead of answering (fault switch)
};

RestAnswer HandleRest(Exchange& exchange, const RestRequest& request);

// Lower-case hex HMAC-SHA256 of payload keyed with secret.
std::string HmacSha256Hex(std::string_view secret, std::string_view payload);

// Splits "a=1&b=2" into decoded pairs appended to out ('+' is a space).
void ParseForm(std::string_view text, Params* out);

// The raw text with its "signature=..." parameter taken out; the signature
// value (raw) goes to *signature when present.
std::string WithoutSignature(std::string_view raw, std::optional<std::string>* signature);

// The system clock in milliseconds since the epoch.
int64_t NowMs();

}  // namespace localx
