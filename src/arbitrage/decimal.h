#pragma once
// A small exact decimal: value = mantissa / 10^scale, the mantissa a 128-bit
// integer. Every operation that could leave the representable range returns an
// error instead of wrapping.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace arbitrage {

class Decimal {
 public:
  // Fractional digits kept by Div (the rest is truncated).
  static constexpr int32_t kDivisionPrecision = 19;
  // Largest number of fractional digits a value may carry.
  static constexpr int32_t kMaxScale = 38;

  Decimal() = default;  // zero

  // Exact parse of decimal text: optional sign, digits with an optional point,
  // optional exponent (e/E). Anything else is an error.
  static utils::Result<Decimal> Parse(std::string_view text);
  // Through the float's shortest plain decimal text (0.1 becomes exactly 0.1).
  // A value that is not finite is an error.
  static utils::Result<Decimal> FromFloat(double v);
  static Decimal FromInt(int64_t v);

  utils::Result<Decimal> Add(const Decimal& o) const;
  utils::Result<Decimal> Sub(const Decimal& o) const;
  // Exact product.
  utils::Result<Decimal> Mul(const Decimal& o) const;
  // Quotient with 19 fractional digits, the rest truncated toward zero.
  // Division by zero is an error.
  utils::Result<Decimal> Div(const Decimal& o) const;
  // Drops fractional digits beyond places (toward zero).
  Decimal Truncate(int32_t places) const;

  // -1, 0 or 1.
  int Cmp(const Decimal& o) const;
  int Sign() const { return mant_ < 0 ? -1 : (mant_ > 0 ? 1 : 0); }
  bool IsZero() const { return mant_ == 0; }

  // Plain notation, never an exponent; trailing fractional zeros removed; "0" for zero.
  std::string String() const;
  // Exactly places fractional digits, padded with zeros; when the value has more
  // significant fractional digits than that, the default form (nothing is rounded away).
  std::string StringFixed(int32_t places) const;
  // The nearest 64-bit float.
  double Float() const;

  __int128 Mantissa() const { return mant_; }
  int32_t Scale() const { return scale_; }

  friend bool operator==(const Decimal& a, const Decimal& b) { return a.Cmp(b) == 0; }
  friend bool operator<(const Decimal& a, const Decimal& b) { return a.Cmp(b) < 0; }
  friend bool operator>(const Decimal& a, const Decimal& b) { return a.Cmp(b) > 0; }
  friend bool operator<=(const Decimal& a, const Decimal& b) { return a.Cmp(b) <= 0; }
  friend bool operator>=(const Decimal& a, const Decimal& b) { return a.Cmp(b) >= 0; }

 private:
  Decimal(__int128 mant, int32_t scale) : mant_(mant), scale_(scale) {}
  // Without trailing fractional zeros.
  Decimal normalized() const;

  __int128 mant_ = 0;
  int32_t scale_ = 0;
};

// The shortest plain decimal text that reads back as the same float, never in
// exponent form (0.00001 gives "0.00001", 1e21 gives "1000000000000000000000").
std::string PlainFloatText(double v);

}  // namespace arbitrage
