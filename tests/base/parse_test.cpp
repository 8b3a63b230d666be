/*
 * Table-driven checks of the number parsers. ParseFloat64 accepts signed decimal and exponent
 * text, reads underflow as zero, and rejects overflow, stray characters and surrounding spaces.
 * IsPlainDecimal accepts only digits with at most one interior point. ParseFloat32 applies the
 * range of a float. ParseInt64 accepts only whole numbers that fit in int64.
 */
#include "base/parse.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Each case gives the text, whether it must parse and, when it does, the value expected. A refused
// text must also be quoted in the error, so a caller can tell which input failed.
TEST(ParseFloat, AcceptsDecimalTextAndRejectsTheRest) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  const Case cases[] = {
      {"0.001", true, 0.001},     {"15", true, 15},          {"-2.5", true, -2.5},
      {"+2.5", true, 2.5},        {"1e-3", true, 0.001},     {"5.", true, 5},
      {".5", true, 0.5},          {"", false, 0},            {"abc", false, 0},
      {"1.5x", false, 0},         {" 1", false, 0},          {"1 ", false, 0},
      {"+-1", false, 0},          {"--1", false, 0},         {"1e999", false, 0},
      // Too small to represent reads as zero; too large stays an error.
      {"1e-400", true, 0},        {"-1e-400", true, 0},      {"0.0000001e-330", true, 0},
      {"4e-324", true, 4e-324},   {"-1e309", false, 0},      {"100000e-500", true, 0},
      {"0.01e311", false, 0},    {"1e-99999999999999999999", true, 0},
  };
  for (const auto& c : cases) {
    // The result unpacks into a value and an error. The error tests false when parsing succeeded,
    // so !err is the success flag compared with ok.
    auto [v, err] = utils::ParseFloat64(c.text);
    EXPECT_EQ(!err, c.ok) << c.text;
    if (c.ok) EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    if (!c.ok) EXPECT_NE(err.Text().find(c.text), std::string::npos) << err.Text();
  }
}

TEST(ParseFloat, SpecialValues) {
  // NaN and infinity spellings are taken here in mixed and lower case, although IsPlainDecimal
  // below refuses them.
  EXPECT_TRUE(std::isnan(utils::ParseFloat64("NaN").value));
  EXPECT_TRUE(std::isinf(utils::ParseFloat64("-Inf").value));
  EXPECT_FALSE(utils::ParseFloat64("inf").err);
}

TEST(IsPlainDecimal, DigitsWithAtMostOnePoint) {
  for (const char* ok : {"0", "25", "0.00100000", "123456789.123456789", "00.10"})
    EXPECT_TRUE(utils::IsPlainDecimal(ok)) << ok;
  // Any shape beyond digits and one interior point fails: signs, exponents, a bare or edge point,
  // spaces, hex, a comma separator and a non-ASCII digit.
  for (const char* bad : {"", ".", "5.", ".5", "-1", "+1", "1e5", "1E5", "1.2.3", " 1", "1 ", "nan", "inf", "0x10",
                          "1,5", "١"})
    EXPECT_FALSE(utils::IsPlainDecimal(bad)) << bad;
}

TEST(ParseFloat32, RangeIsThatOfAFloat) {
  EXPECT_FALSE(utils::ParseFloat32("12.5").err);
  EXPECT_FLOAT_EQ(utils::ParseFloat32("0.00123000").value, 0.00123f);
  // 1e39 is above the largest float, about 3.4e38, but well inside the double range, so only the
  // 32-bit parser reports an error.
  EXPECT_TRUE(utils::ParseFloat32("1e39").err);   // beyond float, fine for double
  EXPECT_FALSE(utils::ParseFloat64("1e39").err);
}

TEST(ParseInt64, WholeDecimalIntegersOnly) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  };
  // 9223372036854775807 is INT64_MAX. One more must be refused, and so must decimal points,
  // exponents and doubled signs.
  const Case cases[] = {
      {"5", true, 5},     {"-7", true, -7}, {"+3", true, 3}, {"5.0", false, 0},  {"", false, 0},
      {"1e3", false, 0},  {"+-3", false, 0}, {"9223372036854775807", true, INT64_MAX},
      {"9223372036854775808", false, 0},
  };
  for (const auto& c : cases) {
    auto [v, err] = utils::ParseInt64(c.text);
    EXPECT_EQ(!err, c.ok) << c.text;
    if (c.ok) EXPECT_EQ(v, c.value) << c.text;
  }
}

}  // namespace
