/*
 * Converts between plain decimal text, doubles and the fixed-point Amount counted in 1e-8 units.
 * Parsing refuses signs, exponents and more than eight fractional digits, and formatting always
 * prints eight.
 */
#include "amount.h"

#include <cmath>

namespace localx {

ParseStatus ParseAmount(std::string_view text, Amount* out) {
  if (text.empty() || text.size() > 40) return ParseStatus::kInvalid;
  Amount whole = 0;
  Amount frac = 0;
  int frac_digits = 0;
  bool seen_point = false;
  bool seen_digit = false;
  for (char c : text) {
    if (c == '.') {
      if (seen_point) return ParseStatus::kInvalid;
      seen_point = true;
      continue;
    }
    if (c < '0' || c > '9') return ParseStatus::kInvalid;
    seen_digit = true;
    if (!seen_point) {
      whole = whole * 10 + (c - '0');
      // The whole part is capped at 1e18 after every digit, so the later whole * kUnit stays far
      // inside 128 bits and the running total cannot overflow.
      if (whole > Amount(1'000'000'000'000'000'000)) return ParseStatus::kInvalid;
    } else {
      ++frac_digits;
      if (frac_digits > 8) return ParseStatus::kTooPrecise;
      frac = frac * 10 + (c - '0');
    }
  }
  // A lone "." has no digit and is refused here.
  if (!seen_digit) return ParseStatus::kInvalid;
  // Pads the fraction to eight digits: "0.5" leaves frac 5 after one digit, and this loop makes it
  // 50000000.
  for (int i = frac_digits; i < 8; ++i) frac *= 10;
  *out = whole * kUnit + frac;
  return ParseStatus::kOk;
}

Amount AmountOr(std::string_view text, Amount fallback) {
  Amount a = 0;
  return ParseAmount(text, &a) == ParseStatus::kOk ? a : fallback;
}

std::string FormatAmount(Amount a) {
  bool negative = a < 0;
  if (negative) a = -a;
  Amount whole = a / kUnit;
  Amount frac = a % kUnit;
  std::string w;
  do {
    w.insert(w.begin(), char('0' + int(whole % 10)));
    whole /= 10;
  } while (whole > 0);
  std::string f(8, '0');
  for (int i = 7; i >= 0; --i) {
    f[i] = char('0' + int(frac % 10));
    frac /= 10;
  }
  return (negative ? "-" : "") + w + "." + f;
}

double ToDouble(Amount a) { return static_cast<double>(a) / 1e8; }

Amount FromDouble(double d) {
  if (!std::isfinite(d) || d < 0 || d > 9e10) return 0;
  return static_cast<Amount>(std::llround(d * 1e8));
}

}  // namespace localx
