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

// Whether a number text that the reader found out of range is too small rather than too
// large: its first significant digit lies after the decimal point (leading zeros and the
// exponent counted). The reader only reports a range error far beyond the type's limits,
// so the sign of that position tells underflow from overflow.
bool Underflows(std::string_view number) {
  size_t e = number.find_first_of("eE");
  std::string_view mantissa = number.substr(0, e);
  int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = number.substr(e + 1);
    bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    for (char c : digits) {
      exponent = exponent * 10 + (c - '0');
      if (exponent > 1'000'000'000) break;  // far beyond any double either way
    }
    if (negative) exponent = -exponent;
  }
  // Digits before the point (leading zeros skipped), or minus the zeros after it.
  int64_t position = 0;
  bool significant = false;
  bool afterPoint = false;
  for (char c : mantissa) {
    if (c == '.') {
      afterPoint = true;
      continue;
    }
    if (c != '0') significant = true;
    if (significant) {
      if (afterPoint) break;
      ++position;
    } else if (afterPoint) {
      --position;
    }
  }
  return position + exponent <= 0;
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
  if (ec != std::errc() && ec != std::errc::result_out_of_range) return Fail<T>(SyntaxError(text));
  if (ptr != body.data() + body.size()) return Fail<T>(SyntaxError(text));
  if (ec == std::errc::result_out_of_range) {
    // Too small to hold reads as zero, as a decimal float reader rounds it; too large is an error.
    if (!Underflows(body)) return Fail<T>(RangeError(text));
    value = 0;
  }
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
