#pragma once
// A LOT_SIZE step as numbers, for cutting float quantities on the pricing path.
// Immutable once made; safe to read from any thread.
#include <cstdint>
#include <string_view>

namespace arbitrage {

// A lot step turned into numbers once, for cutting float quantities on the hot path.
// Cut gives exactly what StepSizeQuantityFloat gives for the same step text (the float
// nearest to floor(D / step) * step, D the shortest decimal that reads back as the
// quantity) without text or long division, for the common case: a positive step of at
// most 15 significant digits and a quantity of moderate size. Where it cannot decide
// exactly it returns false and the caller takes StepSizeQuantityFloat.
class LotStep {
 public:
  LotStep() = default;  // no step text: quantities pass unchanged
  explicit LotStep(std::string_view stepText);

  bool Empty() const { return kind_ == Kind::kNone; }

  // false: not decided here (a zero or unparsable step, a quantity that is not finite,
  // out of range, or too close to a multiple to settle without its decimal text).
  bool Cut(double quantity, double& out) const {
    if (kind_ == Kind::kNone) {
      out = quantity;
      return true;
    }
    if (kind_ != Kind::kExact || !(quantity >= 1e-20 && quantity <= 1e15)) return false;
    const double x = quantity * inverse_;
    if (!(x < 1e15)) return false;
    const double whole = static_cast<double>(static_cast<uint64_t>(x));  // floor: x >= 0
    const double frac = x - whole;
    // x is within a few units in the last place of the exact D / step; away from a whole
    // number by more than that, floor(D / step) is floor(x).
    const double margin = x * 1e-13;
    uint64_t n = static_cast<uint64_t>(whole);
    if (!(frac > margin && frac < 1 - margin)) {
      // Near the multiple k * step: compare the quantity with that multiple's float. k * step
      // has at most 15 significant digits, so when the two floats are equal D is that
      // multiple exactly, and otherwise D lies on the quantity's side of it.
      const uint64_t k = frac < 0.5 ? n : n + 1;
      const unsigned __int128 m = static_cast<unsigned __int128>(k) * mant_;
      if (m >= kMaxSignificant) return false;
      const double multiple = static_cast<double>(static_cast<uint64_t>(m)) / pow10_;
      n = quantity >= multiple ? k : k - 1;
    }
    const unsigned __int128 prod = static_cast<unsigned __int128>(n) * mant_;
    if (prod > kExactInteger) return false;
    out = static_cast<double>(static_cast<uint64_t>(prod)) / pow10_;
    return true;
  }

 private:
  enum class Kind : uint8_t { kNone, kExact, kGeneral };
  static constexpr unsigned __int128 kMaxSignificant = 1000000000000000ULL;  // 10^15
  static constexpr unsigned __int128 kExactInteger = static_cast<unsigned __int128>(1) << 53;
  Kind kind_ = Kind::kNone;
  uint64_t mant_ = 0;  // step = mant_ / pow10_, both exact in a double
  double pow10_ = 1;
  double inverse_ = 0;  // 1 / step, rounded: x above needs only a few units in the last place
};

}  // namespace arbitrage
