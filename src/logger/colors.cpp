// Colour helpers.
#include "logger/colors.h"

#include <charconv>
#include <cmath>

#include "base/text.h"

namespace logger {

namespace {

// The value rounded to a whole number (halves to even), without a decimal point.
std::string wholeText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[400];
  // std::nearbyint rounds in the current rounding mode, half to even by default, so 2.5 prints "2"
  // and 3.5 prints "4"; fixed with precision 0 adds no decimal point, and 400 bytes hold the
  // widest finite double.
  auto res = std::to_chars(buf, buf + sizeof buf, std::nearbyint(v), std::chars_format::fixed, 0);
  return std::string(buf, res.ptr);
}

}  // namespace

std::string Colored(std::string_view color, std::string_view text) { return utils::Wrap(color, text, kDefaultFg); }

std::string Red(std::string_view text) { return Colored(kRed, text); }

std::string Green(std::string_view text) { return Colored(kGreen, text); }

std::string ColorizeNumber(std::optional<double> minimum, std::optional<double> maximum, double value) {
  double lo = minimum.value_or(0);
  double hi = maximum.value_or(100);
  std::string text = wholeText(value);
  if (lo == hi) return Colored(kYellow, text);
  // p is the value's percent of the range: with the defaults 0..100, 50 gives yellow and 70 red. A
  // value below lo or above hi makes p negative or over 100 and ends in the dim case, as does NaN,
  // since every comparison on it fails.
  double p = (value - lo) / (hi - lo) * 100;
  if (p > 66 && p <= 100) return Colored(kRed, text);
  if (p >= 33 && p <= 66) return Colored(kYellow, text);
  if (p >= 0 && p < 33) return Colored(kGreen, text);
  return utils::Wrap(kDim, text, kNormalIntensity);
}

}  // namespace logger
