/*
 * Tests the rounding of order quantities down to a step size, in an exact decimal form and a float
 * form, against tables and against each other. StepSizeQuantity cuts a Decimal to a multiple of
 * the step text. StepSizeQuantityFloat does the same for a double at a given precision. In these
 * tests an empty step returns the input unchanged, and a zero or unparseable step is an error that
 * yields 0.0. The last test rebuilds the float result through decimal text and requires
 * bit-for-bit equality with it, and also with LotStep's Cut wherever Cut decides.
 */
#include "arbitrage/rounding.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace arbitrage {
namespace {

// Quantities are truncated, never rounded up. For example, 0.0019 with step 0.001 gives 0.001,
// 0.0009 gives 0, and 23 with step 5 gives 20 because only four whole steps fit.
TEST(RoundingTest, StepSizeQuantityTable) {
  struct Case {
    const char* step;
    const char* qty;
    const char* want;
  } cases[] = {
      {"0.00100000", "0.123456789", "0.123"},
      {"0.00100000", "0.0019", "0.001"},
      {"0.00100000", "0.001", "0.001"},
      {"0.00100000", "0.0009", "0"},
      {"1.00000000", "12.9", "12"},
      {"0.00001000", "1.234567", "1.23456"},
      {"5", "23", "20"},
      {"", "0.123456789", "0.123456789"},  // no step rule: unchanged
  };
  for (const auto& c : cases) {
    auto [q, perr] = Decimal::Parse(c.qty);
    ASSERT_FALSE(perr);
    auto [r, err] = StepSizeQuantity(c.step, q);
    ASSERT_FALSE(err) << c.step << " " << c.qty << ": " << err.Text();
    EXPECT_EQ(r.String(), c.want) << c.step << " " << c.qty;
  }
}

TEST(RoundingTest, BadOrZeroStepIsAnError) {
  // "1,0" fails to parse, just like "abc", and a zero step is rejected however many trailing zeros
  // it has.
  for (const char* step : {"0", "0.00000000", "abc", "1,0"}) {
    auto [r, err] = StepSizeQuantity(step, Decimal::FromInt(5));
    EXPECT_TRUE(err) << step;
    auto [f, ferr] = StepSizeQuantityFloat(step, 8, 5.0);
    EXPECT_TRUE(ferr) << step;
    // On error the float variant returns 0.0, not the quantity it was given.
    EXPECT_EQ(f, 0.0);
  }
}

// 0.1 + 0.2 is not exactly 0.3 as a double, yet cut to step 0.00001 it comes out as exactly the
// double 0.3. The precision never shortens the result below the step's digits: 7.25 at precision 0
// stays 7.25.
TEST(RoundingTest, StepSizeQuantityFloatTable) {
  struct Case {
    const char* step;
    int precision;
    double qty;
    double want;
  } cases[] = {
      {"0.00100000", 8, 0.123, 0.123},
      {"0.00100000", 8, 0.123456789, 0.123},
      {"1.00000000", 8, 12.9, 12},
      {"0.00001000", 8, 0.1 + 0.2, 0.3},
      {"0.00100000", 8, 0.0009, 0},
      // More fractional digits than the precision: nothing is rounded away.
      {"0.00100000", 2, 0.123456, 0.123},
      {"0.01", 0, 7.25, 7.25},
  };
  for (const auto& c : cases) {
    auto [r, err] = StepSizeQuantityFloat(c.step, static_cast<int8_t>(c.precision), c.qty);
    ASSERT_FALSE(err) << c.step << " " << c.qty << ": " << err.Text();
    EXPECT_EQ(r, c.want) << c.step << " " << c.qty;
  }
}

TEST(RoundingTest, FloatWithoutStepSkipsConversion) {
  // No step rule: returned as given, even a value that has no decimal form.
  auto [r, err] = StepSizeQuantityFloat("", 8, 0.123456789123);
  EXPECT_FALSE(err);
  EXPECT_EQ(r, 0.123456789123);
  // Without a step, even infinity comes back as given with no error; the next test shows that with
  // a step the same input is an error.
  auto [inf, ierr] = StepSizeQuantityFloat("", 8, std::numeric_limits<double>::infinity());
  EXPECT_FALSE(ierr);
  EXPECT_TRUE(std::isinf(inf));
}

// Infinity and NaN have no decimal form, so once a step applies the float path fails and returns
// 0.0.
TEST(RoundingTest, NonFiniteQuantityWithStepIsAnError) {
  for (double bad : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    auto [r, err] = StepSizeQuantityFloat("0.001", 8, bad);
    EXPECT_TRUE(err);
    EXPECT_EQ(r, 0.0);
  }
}

TEST(RoundingTest, SymbolOverloadsUseLotSizeNotMarketLotSize) {
  Symbol s;
  s.BasePrecision = 8;
  s.Filter.LotSize.StepSize = "0.01000000";
  s.Filter.MarketLotSize.StepSize = "1.00000000";
  auto [r, err] = StepSizeQuantityFloat(s, 3.14159);
  ASSERT_FALSE(err);
  EXPECT_EQ(r, 3.14);
  auto [d, derr] = StepSizeQuantity(s, Decimal::Parse("3.14159").value);
  ASSERT_FALSE(derr);
  EXPECT_EQ(d.String(), "3.14");
}

// The float rounding written out through the exact decimal steps: shortest decimal of
// the float, cut to the step, rendered with the precision and read back.
utils::Result<double> roundThroughText(std::string_view step, int8_t precision, double quantity) {
  // FromFloat gives the shortest decimal of the double, and any conversion error is passed on with
  // 0.0.
  auto [dec, cerr] = Decimal::FromFloat(quantity);
  if (cerr) return {0.0, cerr};
  auto [rounded, rerr] = StepSizeQuantity(step, dec);
  if (rerr) return {0.0, rerr};
  // The text is rendered at the given precision, and from_chars reads it back as the nearest
  // double.
  std::string text = rounded.StringFixed(precision);
  double v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return utils::Ok(v);
}

TEST(RoundingTest, FloatRoundingMatchesDecimalStepsBitForBit) {
  const char* steps[] = {"1",          "1.00000000", "0.1",        "0.01000000", "0.00100000", "0.00001000",
                         "0.00000001", "0.00000100", "10",         "5",          "0.25",       "100.00000000",
                         "1e-8",       "0.5",        "0.00000010", "1000",       "0.000000000000000000001"};
  // The fixed seed makes every run draw the same quantities.
  std::mt19937_64 rng(20240611);
  std::uniform_real_distribution<double> exponent(-24.0, 24.0);
  std::uniform_int_distribution<int> pick(0, 3);
  size_t decided = 0, tried = 0;
  for (const char* step : steps) {
    // The double form of the step is used only to place quantities on, just below or just above a
    // multiple, where truncation is most sensitive.
    const double s = std::strtod(step, nullptr);
    const LotStep lot(step);  // the pricing path's numbers: where it decides, it decides the same
    for (int i = 0; i < 6000; ++i) {
      // Quantities span 1e-24 to 1e24, drawn evenly in the exponent.
      double q = std::pow(10.0, exponent(rng));
      switch (pick(rng)) {
        case 0: q = std::floor(q / s) * s; break;                     // on a multiple
        case 1: q = std::nextafter(std::floor(q / s) * s, 0.0); break;  // just below one
        case 2: q = std::nextafter(std::floor(q / s + 1) * s, 1e300); break;  // just above one
        default: break;
      }
      for (int8_t precision : {int8_t{0}, int8_t{2}, int8_t{8}}) {
        auto [want, werr] = roundThroughText(step, precision, q);
        auto [got, gerr] = StepSizeQuantityFloat(step, precision, q);
        // Both paths must first agree on whether they fail. The exact bits are then compared,
        // which is stricter than ==; for example, it tells 0.0 from -0.0.
        ASSERT_EQ(static_cast<bool>(werr), static_cast<bool>(gerr)) << step << " " << q;
        uint64_t wb, gb;
        std::memcpy(&wb, &want, 8);
        std::memcpy(&gb, &got, 8);
        ASSERT_EQ(wb, gb) << step << " " << q << " precision " << int(precision);
        double cut;
        ++tried;
        // Cut returns false when the numbers alone cannot settle the result. Such cases count only
        // towards tried, and only decided cases are compared.
        if (!lot.Cut(q, cut)) continue;
        ++decided;
        ASSERT_FALSE(werr) << step << " " << q;
        std::memcpy(&gb, &cut, 8);
        ASSERT_EQ(wb, gb) << "LotStep " << step << " " << q;
      }
    }
  }
  // Ordinary quantities and steps are settled by the numbers alone.
  EXPECT_GT(decided, tried / 3);
}

}  // namespace
}  // namespace arbitrage
