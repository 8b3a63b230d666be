#pragma once
// Encoding of values inside the JSON lines of the logs.
#include <chrono>
#include <string>
#include <string_view>

namespace logger {

// Appends a JSON string: quote, backslash and short escapes, other control bytes as \u00XX.
void AppendJSONString(std::string& out, std::string_view text);
// Appends a float: shortest round-trip text, plain unless |v| < 1e-6 or |v| >= 1e21
// (exponent then written without leading zeros, 1e-7); NaN and infinities as strings.
void AppendJSONFloat(std::string& out, double value);
// Appends the RFC 3339 local time with whole seconds and zone offset (Z for UTC), unquoted.
void AppendRFC3339(std::string& out, std::chrono::system_clock::time_point t);
// Appends the RFC 3339 time in UTC with whole seconds ("2024-09-01T12:00:05Z"), unquoted,
// whatever the local zone: what pages and notifications show.
void AppendUTC(std::string& out, std::chrono::system_clock::time_point t);

}  // namespace logger
