#include "arbitrage/rounding.h"

#include <charconv>
#include <cstring>
#include <string>

namespace arbitrage {

namespace {

constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The common case of the float rounding without any text or long division: a
// positive quantity of moderate size and a positive step whose multiples are exact
// in a double numerator. Returns false when the case does not apply; the caller then
// takes the general path, which gives the same value (and reports any error).
//
// The general path computes the nearest double to N * step, N = floor(D / step), D the
// shortest decimal that reads back as quantity. Here D comes from the shortest
// scientific digits, N from one integer division, and the nearest double from one
// division of two exactly representable doubles (correctly rounded by IEEE).
bool fastStepFloat(const Decimal& step, double quantity, double& out) {
  if (!(quantity >= 1e-20 && quantity <= 1e15)) return false;
  const __int128 sm = step.Mantissa();
  const int32_t ss = step.Scale();
  constexpr unsigned __int128 kExact = static_cast<unsigned __int128>(1) << 53;
  if (sm <= 0 || static_cast<unsigned __int128>(sm) > kExact || ss > 22) return false;
  char buf[40];
  auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), quantity, std::chars_format::scientific);
  if (ec != std::errc()) return false;
  // d[.ddd]e±XX
  int64_t dm = 0;
  int digitsAfterPoint = 0;
  const char* p = buf;
  bool point = false;
  for (; p < end && *p != 'e'; ++p) {
    if (*p == '.') {
      point = true;
      continue;
    }
    dm = dm * 10 + (*p - '0');
    if (point) ++digitsAfterPoint;
  }
  if (p == end) return false;
  int exp10 = 0;
  auto [ep, eec] = std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exp10);
  if (eec != std::errc() || ep != end) return false;
  // quantity's decimal: dm * 10^de; step: sm * 10^-ss; D / step = dm * 10^(de + ss) / sm.
  const int e = exp10 - digitsAfterPoint + ss;
  unsigned __int128 num = static_cast<unsigned __int128>(dm);
  unsigned __int128 den = static_cast<unsigned __int128>(sm);
  constexpr unsigned __int128 kLimit = static_cast<unsigned __int128>(1) << 100;
  for (int i = 0; i < e; ++i) {
    if (num >= kLimit) return false;
    num *= 10;
  }
  for (int i = 0; i < -e; ++i) {
    if (den >= kLimit) return false;
    den *= 10;
  }
  const unsigned __int128 n = num / den;
  if (n > kExact) return false;
  const unsigned __int128 prod = n * static_cast<unsigned __int128>(sm);
  if (prod > kExact) return false;
  out = static_cast<double>(static_cast<uint64_t>(prod)) / kExactPow10[ss];
  return true;
}

}  // namespace

LotStep::LotStep(std::string_view stepText) {
  if (stepText.empty()) return;
  kind_ = Kind::kGeneral;
  auto [step, err] = Decimal::Parse(stepText);
  if (err) return;
  __int128 m = step.Mantissa();
  int32_t s = step.Scale();
  while (s > 0 && m % 10 == 0) m /= 10, --s;  // the same value, fewer digits
  if (m <= 0 || static_cast<unsigned __int128>(m) >= kMaxSignificant || s < 0 || s > 22) return;
  kind_ = Kind::kExact;
  mant_ = static_cast<uint64_t>(m);
  pow10_ = kExactPow10[s];
  inverse_ = pow10_ / static_cast<double>(mant_);
}

utils::Result<Decimal> StepSizeQuantity(std::string_view stepSize, const Decimal& quantity) {
  if (stepSize.empty()) return utils::Ok(quantity);
  auto [step, perr] = Decimal::Parse(stepSize);
  if (perr) return {Decimal(), perr};
  auto [quotient, derr] = quantity.Div(step);
  if (derr) return {Decimal(), derr};
  auto [product, merr] = quotient.Truncate(0).Mul(step);
  if (merr) return {Decimal(), merr};
  return utils::Ok(product);
}

utils::Result<Decimal> StepSizeQuantity(const Symbol& symbol, const Decimal& quantity) {
  return StepSizeQuantity(symbol.Filter.LotSize.StepSize, quantity);
}

utils::Result<double> StepSizeQuantityFloat(std::string_view stepSize, int8_t basePrecision, double quantity) {
  if (stepSize.empty()) return utils::Ok(quantity);
  {
    auto [step, perr] = Decimal::Parse(stepSize);
    double fast;
    if (!perr && fastStepFloat(step, quantity, fast)) return utils::Ok(fast);
  }
  auto [dec, cerr] = Decimal::FromFloat(quantity);
  if (cerr) return {0.0, cerr};
  auto [rounded, rerr] = StepSizeQuantity(stepSize, dec);
  if (rerr) return {0.0, rerr};
  std::string text = rounded.StringFixed(basePrecision);
  double v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size()) {
    return {0.0, utils::Error("invalid quantity text " + text)};
  }
  return utils::Ok(v);
}

utils::Result<double> StepSizeQuantityFloat(const Symbol& symbol, double quantity) {
  return StepSizeQuantityFloat(symbol.Filter.LotSize.StepSize, symbol.BasePrecision, quantity);
}

}  // namespace arbitrage
