#pragma once
// Number parsing with error values: the whole text must be a number.
#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace utils {

// Decimal floating-point text: optional sign, digits with an optional decimal point,
// optional exponent; also "inf", "infinity" and "nan" in any letter case. A value too
// large for the type is an error; one too small to represent (1e-400) reads as zero. The
// error text names the input.
Result<double> ParseFloat64(std::string_view text);
Result<float> ParseFloat32(std::string_view text);

// A price or quantity as the exchange writes it: one or more digits, optionally a point and
// one or more digits ("0.00100000", "25"). No sign, exponent, spaces or other letters.
// One pass over the bytes, no allocation (it runs on every stream event).
inline bool IsPlainDecimal(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  const char* start = p;
  while (p != end && static_cast<unsigned char>(*p - '0') < 10) ++p;
  if (p == start) return false;
  if (p == end) return true;
  if (*p != '.') return false;
  const char* fraction = ++p;
  while (p != end && static_cast<unsigned char>(*p - '0') < 10) ++p;
  return p == end && p != fraction;
}

// 64-bit signed decimal integer with an optional sign; nothing else may follow.
Result<int64_t> ParseInt64(std::string_view text);

}  // namespace utils
