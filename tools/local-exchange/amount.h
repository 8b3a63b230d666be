#pragma once
// Exact decimal amounts as whole units of 1e-8, the resolution of every price,
// quantity and balance the exchange shows. 128-bit so that products of two
// amounts never overflow before they are scaled back.
#include <string>
#include <string_view>

namespace localx {

using Amount = __int128;

inline constexpr Amount kUnit = 100000000;  // 1.00000000

enum class ParseStatus { kOk, kInvalid, kTooPrecise };

// Parses a plain decimal text ("12", "0.001", "5.00000000"); more than eight
// fractional digits is kTooPrecise, anything that is not digits with one
// optional point (signs, exponents, blanks) is kInvalid.
ParseStatus ParseAmount(std::string_view text, Amount* out);

// Parses or returns the fallback; for trusted data files.
Amount AmountOr(std::string_view text, Amount fallback);

// "123.45000000": always eight fractional digits, "-" for negatives.
std::string FormatAmount(Amount a);

// a * b scaled back to 1e-8 units, truncated toward zero.
inline Amount MulAmount(Amount a, Amount b) { return a * b / kUnit; }

double ToDouble(Amount a);
// Nearest amount of a finite non-negative double; 0 when out of range.
Amount FromDouble(double d);

}  // namespace localx
