// Colour helpers.
#include "logger/colors.h"

#include <charconv>
#include <cmath>

namespace logger {

namespace {

std::string wrap(std::string_view on, std::string_view text, std::string_view off) {
  std::string out;
  out.reserve(on.size() + text.size() + off.size());
  out.append(on).append(text).append(off);
  return out;
}

// The value rounded to a whole number (halves to even), without a decimal point.
std::string wholeText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, std::nearbyint(v), std::chars_format::fixed, 0);
  return std::string(buf, res.ptr);
}

}  // namespace

std::string Red(std::string_view text) { return wrap(kRed, text, kDefaultFg); }

std::string Green(std::string_view text) { return wrap(kGreen, text, kDefaultFg); }

std::string ColorizeNumber(std::optional<double> minimum, std::optional<double> maximum, double value) {
  double lo = minimum.value_or(0);
  double hi = maximum.value_or(100);
  std::string text = wholeText(value);
  if (lo == hi) return wrap(kYellow, text, kDefaultFg);
  double p = (value - lo) / (hi - lo) * 100;
  if (p > 66 && p <= 100) return wrap(kRed, text, kDefaultFg);
  if (p >= 33 && p <= 66) return wrap(kYellow, text, kDefaultFg);
  if (p >= 0 && p < 33) return wrap(kGreen, text, kDefaultFg);
  return wrap(kDim, text, kNormalIntensity);
}

}  // namespace logger
