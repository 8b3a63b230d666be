/*
 * Tests arbitrage::Decimal, an exact decimal type, through its text forms. Parsing gives canonical
 * text with trailing zeros, plus signs and exponents removed. Values past the mantissa's range are
 * errors, not wrapped results. Multiplication is exact, and division truncates to
 * kDivisionPrecision fractional digits. Truncate, StringFixed, comparison across scales and float
 * conversion through shortest text are also covered. D parses a literal and fails the current test
 * if parsing reports an error.
 */
#include "arbitrage/decimal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace arbitrage {
namespace {

// On an error the test is marked failed, but the returned value is still used by the caller.
Decimal D(std::string_view s) {
  auto [d, err] = Decimal::Parse(s);
  EXPECT_FALSE(err) << s << ": " << err.Text();
  return d;
}

TEST(DecimalTest, ParseAndDefaultText) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"0.00001000", "0.00001"}, {"1.00000000", "1"},   {"0", "0"},          {"-0.000", "0"},
      {"12.9", "12.9"},          {"-3.50", "-3.5"},     {"+7", "7"},         {".5", "0.5"},
      {"5.", "5"},               {"1e-5", "0.00001"},   {"1.5E+3", "1500"},  {"1000000", "1000000"},
      {"123456789012345678901234567890.12345678", "123456789012345678901234567890.12345678"},
  };
  // Examples: "-0.000" prints "0", ".5" prints "0.5" and "1.5E+3" prints "1500". A 30-digit
  // integer part keeps every digit.
  for (const auto& c : cases) EXPECT_EQ(D(c.in).String(), c.out) << c.in;
}

TEST(DecimalTest, ParseRejectsNonDecimalText) {
  // Leading or trailing spaces, commas, hex, NaN, Inf and exponents without digits are all
  // rejected.
  for (const char* bad : {"", "-", ".", "abc", "1.2.3", "1,5", " 1", "1 ", "1e", "1e+", "0x10", "NaN", "Inf"}) {
    auto [d, err] = Decimal::Parse(bad);
    EXPECT_TRUE(err) << "'" << bad << "'";
  }
}

TEST(DecimalTest, OutOfRangeIsAnErrorNotAWrap) {
  // 40 significant digits do not fit the mantissa.
  EXPECT_TRUE(Decimal::Parse("1234567890123456789012345678901234567890").err);
  // An exponent this large is an error, not a huge value.
  EXPECT_TRUE(Decimal::Parse("1e60").err);
  // Trailing zeros beyond the largest scale are dropped, not an error.
  EXPECT_EQ(D("0.100000000000000000000000000000000000000000000").String(), "0.1");

  // 1e25 squared is 1e50, which overflows the product and gives an error.
  Decimal big = D("10000000000000000000000000");  // 1e25
  auto [p, err] = big.Mul(big);
  EXPECT_TRUE(err);
  // A quotient needing more than the mantissa at 19 fractional digits.
  auto [q, qerr] = D("100000000000000000000000").Div(D("0.0001"));
  EXPECT_TRUE(qerr);
  // Adding the two values overflows and is reported, not wrapped.
  auto [s, serr] = D("170000000000000000000000000000000000000").Add(D("170000000000000000000000000000000000000"));
  EXPECT_TRUE(serr);
}

// Products keep every digit. For example, 99999999.99999999 squared gives 32 significant digits:
// 9999999999999998.0000000000000001.
TEST(DecimalTest, MultiplyIsExact) {
  struct Case {
    const char* a;
    const char* b;
    const char* want;
  } cases[] = {
      {"0.1", "0.2", "0.02"},
      {"123", "0.00100000", "0.123"},
      {"-2.5", "4", "-10"},
      {"0.000000001", "0.000000001", "0.000000000000000001"},
      {"99999999.99999999", "99999999.99999999", "9999999999999998.0000000000000001"},
  };
  for (const auto& c : cases) {
    auto [p, err] = D(c.a).Mul(D(c.b));
    ASSERT_FALSE(err) << c.a << "*" << c.b;
    EXPECT_EQ(p.String(), c.want) << c.a << "*" << c.b;
  }
}

// 2/3 ends in ...6666, not ...6667. Every quotient has scale kDivisionPrecision, even when String
// shows fewer digits: 10/4 shows "2.5".
TEST(DecimalTest, DivisionKeeps19DigitsTruncated) {
  struct Case {
    const char* a;
    const char* b;
    const char* want;
  } cases[] = {
      {"1", "3", "0.3333333333333333333"},
      {"2", "3", "0.6666666666666666666"},  // truncated, not rounded up
      {"-2", "3", "-0.6666666666666666666"},
      {"0.123456789", "0.00100000", "123.456789"},
      {"10", "4", "2.5"},
      {"1", "0.0000000000000000001", "10000000000000000000"},
      // Dividend finer than 19 digits: the excess is truncated away.
      {"0.00000000000000000001", "1", "0"},
      // A divisor close to the mantissa limit still divides exactly.
      {"1", "100000000000000000000000000000000000000", "0"},
      {"150000000000000000000000000000000000000", "160000000000000000000000000000000000000", "0.9375"},
  };
  for (const auto& c : cases) {
    auto [q, err] = D(c.a).Div(D(c.b));
    ASSERT_FALSE(err) << c.a << "/" << c.b << ": " << err.Text();
    EXPECT_EQ(q.String(), c.want) << c.a << "/" << c.b;
    EXPECT_EQ(q.Scale(), Decimal::kDivisionPrecision);
  }
  // A zero divisor is an error whatever its scale.
  auto [z, err] = D("1").Div(D("0.000"));
  EXPECT_TRUE(err);
}

TEST(DecimalTest, TruncateDropsDigitsTowardZero) {
  // Digits past the given scale are cut off toward zero. A value with fewer digits, like 1.5 at 4,
  // is unchanged.
  EXPECT_EQ(D("12.99").Truncate(0).String(), "12");
  EXPECT_EQ(D("-12.99").Truncate(0).String(), "-12");
  EXPECT_EQ(D("0.98765").Truncate(3).String(), "0.987");
  EXPECT_EQ(D("1.5").Truncate(4).String(), "1.5");
}

TEST(DecimalTest, FixedTextPadsButNeverRounds) {
  struct Case {
    const char* in;
    int places;
    const char* want;
  } cases[] = {
      {"0.123", 8, "0.12300000"}, {"12", 2, "12.00"},     {"0", 3, "0.000"},    {"0.12300000", 3, "0.123"},
      {"0.12345", 2, "0.12345"},  {"-1.5", 3, "-1.500"}, {"7.000", 0, "7"},    {"7.5", 0, "7.5"},
  };
  // StringFixed pads with zeros up to the given places but never cuts. "0.12345" at 2 places and
  // "7.5" at 0 keep all their digits.
  for (const auto& c : cases) EXPECT_EQ(D(c.in).StringFixed(c.places), c.want) << c.in << " " << c.places;
}

TEST(DecimalTest, ComparisonAcrossScales) {
  // Equal values at different scales compare as 0.
  EXPECT_EQ(D("1.0").Cmp(D("1")), 0);
  EXPECT_TRUE(D("0.1") < D("0.10000001"));
  EXPECT_TRUE(D("-2") < D("-1.9999"));
  // Bringing 1e20 to scale 38 overflows; the order is still right.
  EXPECT_TRUE(D("100000000000000000000") > D("0.00000000000000000000000000000000000001"));
  EXPECT_TRUE(D("-100000000000000000000") < D("0.00000000000000000000000000000000000001"));
}

TEST(DecimalTest, FloatsConvertThroughShortestText) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {{0.1, "0.1"}, {0.00001, "0.00001"}, {1e21, "1000000000000000000000"}, {-2.5, "-2.5"}, {0, "0"}};
  for (const auto& c : cases) {
    // The double goes through its shortest text, so 0.1 becomes exactly "0.1" rather than its
    // binary expansion.
    auto [d, err] = Decimal::FromFloat(c.in);
    ASSERT_FALSE(err);
    EXPECT_EQ(d.String(), c.want);
  }
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    EXPECT_TRUE(Decimal::FromFloat(bad).err);
  }
  EXPECT_EQ(D("0.123").Float(), 0.123);
}

TEST(DecimalTest, PlainFloatTextNeverUsesExponent) {
  EXPECT_EQ(PlainFloatText(0.00001), "0.00001");
  EXPECT_EQ(PlainFloatText(0.00012), "0.00012");
  EXPECT_EQ(PlainFloatText(1e21), "1000000000000000000000");
  EXPECT_EQ(PlainFloatText(12), "12");
  // 0.1 + 0.2 prints as its shortest round-trip text, with all 17 digits and no exponent.
  EXPECT_EQ(PlainFloatText(0.1 + 0.2), "0.30000000000000004");
}

}  // namespace
}  // namespace arbitrage
