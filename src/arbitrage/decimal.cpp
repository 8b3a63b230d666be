/*
 * Exact decimal arithmetic on a value held as a 128-bit mantissa over a power of ten. The checked
 * helpers below keep every mantissa within plus or minus kMaxMant, one short of the most negative
 * 128-bit integer, so negating a mantissa in Sub, Div or Parse cannot overflow. Parse builds the
 * mantissa digit by digit, and FromFloat goes through PlainFloatText. The arithmetic methods
 * return the shared range error instead of a wrapped value. Output and comparison first bring
 * operands to a common form through normalized or scaleUp.
 */
#include "arbitrage/decimal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <utility>

namespace arbitrage {

namespace {

using i128 = __int128;

constexpr i128 kMaxMant = static_cast<i128>((static_cast<unsigned __int128>(1) << 127) - 1);

// One error object, built on first use and returned by reference for every overflow.
const utils::Error& rangeError() {
  static const utils::Error err("decimal: value out of range");
  return err;
}

// a * b with overflow detection; the result also stays within ±kMaxMant.
bool mulOK(i128 a, i128 b, i128& out) {
  if (__builtin_mul_overflow(a, b, &out)) return false;
  // Rejecting the most negative 128-bit value keeps the range symmetric, so a negated result still
  // fits.
  return out >= -kMaxMant;
}

bool addOK(i128 a, i128 b, i128& out) {
  if (__builtin_add_overflow(a, b, &out)) return false;
  return out >= -kMaxMant;
}

// m * 10^k (k >= 0) with overflow detection.
bool scaleUp(i128 m, int32_t k, i128& out) {
  // A k of zero or less leaves m unchanged; each step is a checked multiply, so the loop stops at
  // the first step that leaves the range.
  out = m;
  for (int32_t i = 0; i < k; ++i) {
    if (!mulOK(out, 10, out)) return false;
  }
  return true;
}

// Decimal digits of a non-negative value.
std::string digits(i128 v) {
  if (v == 0) return "0";
  std::string s;
  while (v > 0) {
    s.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  // Digits come out least significant first, hence the reversal: 12 is built as "21" and returned
  // as "12".
  return std::string(s.rbegin(), s.rend());
}

}  // namespace

utils::Result<Decimal> Decimal::Parse(std::string_view text) {
  auto fail = [&]() { return utils::Result<Decimal>{Decimal(), utils::Error("decimal: can't convert " + std::string(text) + " to decimal")}; };
  size_t i = 0;
  bool neg = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    neg = text[i] == '-';
    ++i;
  }
  i128 mant = 0;
  int64_t scale = 0;
  bool anyDigit = false, point = false;
  // Fractional zeros not yet applied: trailing ones carry no value and may be dropped.
  int64_t pendingZeros = 0;
  auto applyZeros = [&]() {
    for (; pendingZeros > 0; --pendingZeros) {
      if (!mulOK(mant, 10, mant)) return false;
      ++scale;
    }
    return true;
  };
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      anyDigit = true;
      // Zeros after the point are held back, so "1.500" leaves mant 15, scale 1 and two pending
      // zeros; a later nonzero digit applies them first, so "0.05" ends as mant 5, scale 2.
      if (point && c == '0') {
        ++pendingZeros;
        continue;
      }
      if (!applyZeros() || !mulOK(mant, 10, mant) || !addOK(mant, c - '0', mant)) {
        return {Decimal(), rangeError()};
      }
      if (point) ++scale;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  // Text with no digit, such as "", "-" or ".", is a conversion error, while "1." parses.
  if (!anyDigit) return fail();
  // Keep the trailing zeros as written when they fit (the value is the same either way).
  {
    i128 m = mant;
    int64_t sc = scale;
    // applyZeros may leave mant partly scaled before failing, so the saved copy restores it:
    // "1.500" keeps mant 1500, scale 3 when in range, otherwise mant 15, scale 1.
    if (!applyZeros() || scale > kMaxScale) {
      mant = m;
      scale = sc;
      pendingZeros = 0;
    }
  }
  if (i < text.size()) {
    if (text[i] != 'e' && text[i] != 'E') return fail();
    ++i;
    // from_chars accepts no plus sign, so one is skipped, but not before a minus, so "e+-5" stays
    // an error.
    if (i < text.size() && text[i] == '+' && i + 1 < text.size() && text[i + 1] != '-') ++i;
    int64_t exp = 0;
    auto [p, ec] = std::from_chars(text.data() + i, text.data() + text.size(), exp);
    if (ec != std::errc() || p != text.data() + text.size()) return fail();
    if (exp > 1000 || exp < -1000) return {Decimal(), rangeError()};
    // A positive exponent lowers the scale: "1.5e3" gives mant 15 at scale 1 - 3 = -2, which the
    // scaling below turns into 1500 at scale 0.
    scale -= exp;
  }
  if (scale < 0) {
    if (!scaleUp(mant, static_cast<int32_t>(-scale), mant)) return {Decimal(), rangeError()};
    scale = 0;
  }
  // Trailing zeros beyond the largest scale carry no value.
  while (scale > kMaxScale && mant % 10 == 0) {
    mant /= 10;
    --scale;
  }
  // "100e-40" ends as mant 1, scale 38, while "1e-40" keeps scale 40 and is a range error.
  if (scale > kMaxScale) {
    if (mant == 0) scale = 0;
    else return {Decimal(), rangeError()};
  }
  return utils::Ok(Decimal(neg ? -mant : mant, static_cast<int32_t>(scale)));
}

utils::Result<Decimal> Decimal::FromFloat(double v) {
  if (!std::isfinite(v)) {
    return {Decimal(), utils::Error("decimal: cannot convert non-finite float " + PlainFloatText(v) + " to decimal")};
  }
  return Parse(PlainFloatText(v));
}

Decimal Decimal::FromInt(int64_t v) { return Decimal(v, 0); }

Decimal Decimal::normalized() const {
  Decimal d = *this;
  // Zero always normalizes to scale 0, whatever scale it carried.
  if (d.mant_ == 0) return Decimal();
  while (d.scale_ > 0 && d.mant_ % 10 == 0) {
    d.mant_ /= 10;
    --d.scale_;
  }
  return d;
}

utils::Result<Decimal> Decimal::Add(const Decimal& o) const {
  Decimal a = normalized(), b = o.normalized();
  // Both operands are aligned to the larger scale: 1.5 + 0.25 becomes 150 + 25 at scale 2, giving
  // 1.75.
  int32_t scale = std::max(a.scale_, b.scale_);
  i128 ma, mb, sum;
  if (!scaleUp(a.mant_, scale - a.scale_, ma) || !scaleUp(b.mant_, scale - b.scale_, mb) || !addOK(ma, mb, sum)) {
    return {Decimal(), rangeError()};
  }
  return utils::Ok(Decimal(sum, scale));
}

utils::Result<Decimal> Decimal::Sub(const Decimal& o) const { return Add(Decimal(-o.mant_, o.scale_)); }

utils::Result<Decimal> Decimal::Mul(const Decimal& o) const {
  i128 m;
  // The product is first tried as stored; only when the mantissas overflow or the scales sum past
  // kMaxScale are trailing zeros stripped and the product retried, and a result still beyond
  // kMaxScale is an error.
  if (mulOK(mant_, o.mant_, m) && scale_ + o.scale_ <= kMaxScale) {
    return utils::Ok(Decimal(m, scale_ + o.scale_));
  }
  Decimal a = normalized(), b = o.normalized();
  if (!mulOK(a.mant_, b.mant_, m)) return {Decimal(), rangeError()};
  Decimal r(m, a.scale_ + b.scale_);
  r = r.normalized();
  if (r.scale_ > kMaxScale) return {Decimal(), rangeError()};
  return utils::Ok(r);
}

utils::Result<Decimal> Decimal::Div(const Decimal& o) const {
  if (o.mant_ == 0) return {Decimal(), utils::Error("decimal division by 0")};
  bool neg = (mant_ < 0) != (o.mant_ < 0);
  i128 a = mant_ < 0 ? -mant_ : mant_;
  i128 b = o.mant_ < 0 ? -o.mant_ : o.mant_;
  // a/10^sa / (b/10^sb) * 10^19 = a * 10^k / b with k = sb + 19 - sa.
  int32_t k = o.scale_ + kDivisionPrecision - scale_;
  i128 q;
  if (k >= 0) {
    // Long division, one decimal digit at a time, so that no intermediate overflows
    // unless the quotient itself does.
    q = a / b;
    i128 r = a % b;
    for (int32_t i = 0; i < k; ++i) {
      i128 r10, digit;
      if (mulOK(r, 10, r10)) {
        digit = r10 / b;
        r = r10 % b;
      } else {
        // b is close to the limit: build 10*r by repeated addition, reducing as it goes
        // (r < b, so every partial sum stays below 2b, which fits unsigned 128 bits).
        unsigned __int128 acc = 0, ub = static_cast<unsigned __int128>(b);
        digit = 0;
        // digit counts the subtractions of b, which is the integer part of 10r/b, at most 9 since
        // r < b.
        for (int j = 0; j < 10; ++j) {
          acc += static_cast<unsigned __int128>(r);
          if (acc >= ub) {
            acc -= ub;
            ++digit;
          }
        }
        r = static_cast<i128>(acc);
      }
      if (!mulOK(q, 10, q) || !addOK(q, digit, q)) return {Decimal(), rangeError()};
    }
  } else {
    // When the dividend's scale exceeds the divisor's by more than 19, the divisor is scaled up
    // instead; a divisor too large to represent exceeds any dividend, so the quotient is 0.
    i128 d = b;
    bool tooBig = false;
    for (int32_t i = 0; i < -k; ++i) {
      if (!mulOK(d, 10, d)) {
        tooBig = true;
        break;
      }
    }
    q = tooBig ? 0 : a / d;
  }
  // The quotient is formed on magnitudes and the sign applied last, so truncation is toward zero:
  // -1 / 3 gives -0.3333333333333333333.
  return utils::Ok(Decimal(neg ? -q : q, kDivisionPrecision));
}

Decimal Decimal::Truncate(int32_t places) const {
  if (places < 0) places = 0;
  if (scale_ <= places) return *this;
  i128 m = mant_;
  // Each division by ten drops one digit toward zero: mant 1239 at scale 3 truncated to 2 places
  // gives 123, that is 1.23, and -1.239 gives -1.23.
  for (int32_t i = places; i < scale_; ++i) m /= 10;
  return Decimal(m, places);
}

int Decimal::Cmp(const Decimal& o) const {
  const Decimal* a = this;
  const Decimal* b = &o;
  int flip = 1;
  // The swap puts the smaller scale in a, and flip undoes it in the result.
  if (a->scale_ > b->scale_) {
    std::swap(a, b);
    flip = -1;
  }
  // a has the smaller scale: bring it up to b's.
  i128 ma;
  if (!scaleUp(a->mant_, b->scale_ - a->scale_, ma)) {
    // |a| exceeds every representable value of b's scale.
    return flip * (a->mant_ < 0 ? -1 : 1);
  }
  int c = ma < b->mant_ ? -1 : (ma > b->mant_ ? 1 : 0);
  return flip * c;
}

std::string Decimal::String() const {
  Decimal d = normalized();
  bool neg = d.mant_ < 0;
  std::string ds = digits(neg ? -d.mant_ : d.mant_);
  if (d.scale_ > 0) {
    // Leading zeros are padded so a digit sits before the point: mant 5 at scale 3 becomes "0005",
    // then "0.005".
    if (static_cast<int32_t>(ds.size()) <= d.scale_) ds.insert(0, static_cast<size_t>(d.scale_ + 1) - ds.size(), '0');
    ds.insert(ds.size() - static_cast<size_t>(d.scale_), 1, '.');
  }
  return neg ? "-" + ds : ds;
}

std::string Decimal::StringFixed(int32_t places) const {
  Decimal d = normalized();
  if (places < 0) places = 0;
  // A value with more fractional digits than places is printed in full rather than rounded; 1.5
  // with 3 places becomes "1.500".
  if (d.scale_ > places) return d.String();
  std::string s = d.String();
  if (places == 0) return s;
  int32_t have = d.scale_;
  if (have == 0) s.push_back('.');
  s.append(static_cast<size_t>(places - have), '0');
  return s;
}

double Decimal::Float() const {
  std::string s = String();
  double v = 0;
  // Going through the exact text lets from_chars round to the nearest double.
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

std::string PlainFloatText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[512];
  // The shortest text that reads back as v, in fixed notation; the buffer exceeds the longest
  // fixed form of any finite double, which is a few hundred characters.
  auto [p, ec] = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, p);
}

}  // namespace arbitrage
