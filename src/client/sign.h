#pragma once
// Request signing and query-string encoding.
#include <string>
#include <string_view>

namespace client {

// Lower-case hex HMAC-SHA256 of payload keyed with secret.
std::string SignHex(std::string_view secret, std::string_view payload);

// Percent-encodes everything except the unreserved characters A-Z a-z 0-9 - _ . ~
std::string QueryEscape(std::string_view s);

}  // namespace client
