#pragma once
// REST requests of the exchange's spot API (/api/v3/...) and the admin API
// for tests (/admin/...), independent of the transport.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "exchange.h"

namespace localx {

struct RestRequest {
  std::string method;  // "GET", "POST", ...
  std::string target;  // path with query string
  std::optional<std::string> api_key;  // X-MBX-APIKEY
  std::string body;
};

struct RestAnswer {
  int status = 200;
  std::string body;
  int64_t delay_ms = 0;  // answer only after this delay (fault switch)
};

RestAnswer HandleRest(Exchange& exchange, const RestRequest& request);

// Lower-case hex HMAC-SHA256 of payload keyed with secret.
std::string HmacSha256Hex(std::string_view secret, std::string_view payload);

// Splits "a=1&b=2" into decoded pairs appended to out ('+' is a space).
void ParseForm(std::string_view text, Params* out);

// The raw text with its "signature=..." parameter taken out; the signature
// value (raw) goes to *signature when present.
std::string WithoutSignature(std::string_view raw, std::optional<std::string>* signature);

int64_t NowMs();

// Parses a fault object ({"drop-streams-after":3,"fail-path":"/api/v3/order=500",...})
// over the current faults; returns an error text, empty on success.
std::string ApplyFaultsJson(std::string_view json, Faults* faults);
// Applies one "PATH=STATUS" text; STATUS 0 removes the path.
bool ApplyFailPath(std::string_view setting, Faults* faults);

}  // namespace localx
