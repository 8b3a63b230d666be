#include "base/parse.h"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace utils {
namespace {

std::string SyntaxError(std::string_view text) {
  return "parsing \"" + std::string(text) + "\": invalid syntax";
}

std::string RangeError(std::string_view text) {
  return "parsing \"" + std::string(text) + "\": value out of range";
}

template <class T>
Result<T> ParseFloat(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  // from_chars takes no leading sign of its own beyond '-', and no second sign.
  if (body.empty() || body.front() == '+' || body.front() == '-') return Fail<T>(SyntaxError(text));
  T value{};
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) return Fail<T>(RangeError(text));
  if (ec != std::errc() || ptr != body.data() + body.size()) return Fail<T>(SyntaxError(text));
  return Ok(negative ? -value : value);
}

}  // namespace

Result<double> ParseFloat64(std::string_view text) { return ParseFloat<double>(text); }
Result<float> ParseFloat32(std::string_view text) { return ParseFloat<float>(text); }

Result<int64_t> ParseInt64(std::string_view text) {
  std::string_view body = text;
  if (!body.empty() && body.front() == '+') {
    body.remove_prefix(1);
    if (!body.empty() && body.front() == '-') return Fail<int64_t>(SyntaxError(text));
  }
  if (body.empty() || body.front() == '+') return Fail<int64_t>(SyntaxError(text));
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec == std::errc::result_out_of_range) return Fail<int64_t>(RangeError(text));
  if (ec != std::errc() || ptr != body.data() + body.size()) return Fail<int64_t>(SyntaxError(text));
  return Ok(value);
}

}  // namespace utils
