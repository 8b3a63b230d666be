/*
 * Checks the logger's text formatting: FormatFloat and FormatFloat32 give the shortest digits that
 * read back to the same value, and Sprintf fills a format string from typed arguments. Sprintf
 * picks a number's form from the argument's own type and prints errors, null, booleans and string
 * lists in fixed spellings. Wrong, missing or extra arguments never throw; each mistake is written
 * into the result as a %! marker naming the verb and the argument's type and value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "logger/format.h"

using logger::Sprintf;

namespace {

// Plain digits are used while the decimal exponent is from -4 to 5, so 0.0001 and 999999 stay
// plain while 1e-05 and 1e+06 switch; the exponent always has at least two digits, and NaN and
// infinities get the spellings NaN, +Inf and -Inf.
TEST(FormatFloat, ShortestFormSwitchesToExponentOutsideMinus4To5) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {1000000, "1e+06"},   {1234567, "1.234567e+06"}, {123456, "123456"},  {0.0001, "0.0001"},
      {0.00001, "1e-05"},   {3.896, "3.896"},          {15, "15"},          {0, "0"},
      {-2.5, "-2.5"},       {0.1 + 0.2, "0.30000000000000004"},         {1e123, "1e+123"},
      {-1.5e-7, "-1.5e-07"}, {999999, "999999"},       {100000.5, "100000.5"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(logger::FormatFloat(c.v), c.want) << c.want;
}

// A float gets the shortest digits for float precision; widened to double, the same value needs 17
// significant digits.
TEST(FormatFloat, Float32UsesItsOwnShortestDigits) {
  EXPECT_EQ(logger::FormatFloat32(0.1f), "0.1");
  EXPECT_EQ(logger::FormatFloat32(12.5f), "12.5");
  EXPECT_EQ(Sprintf("%v", 0.1f), "0.1");
  EXPECT_EQ(Sprintf("%v", static_cast<double>(0.1f)), "0.10000000149011612");
}

// Width pads with spaces on the left, '-' pads on the right and a 0 flag pads with zeros after the
// sign; an empty error and nullptr both print <nil>, and a list prints space-separated in
// brackets.
TEST(Sprintf, Verbs) {
  utils::Error none;
  utils::Error err("boom");
  std::vector<std::string> list = {"a", "b", "c"};
  std::vector<std::string> empty;
  struct Case {
    std::string got;
    const char* want;
  } cases[] = {
      {Sprintf("%s and %s", "x", std::string("y")), "x and y"},
      {Sprintf("%d symbols", 1200), "1200 symbols"},
      {Sprintf("%d", -7L), "-7"},
      {Sprintf("%d", 18446744073709551615ULL), "18446744073709551615"},
      {Sprintf("%v", 42), "42"},
      {Sprintf("%.6f", 1.0 / 3), "0.333333"},
      {Sprintf("%+.2f", 1.234), "+1.23"},
      {Sprintf("%+.2f", -1.235), "-1.24"},
      {Sprintf("%.2f", 2.0), "2.00"},
      {Sprintf("%5.2f|", 3.14159), " 3.14|"},
      {Sprintf("%-6.1f|", 3.14159), "3.1   |"},
      {Sprintf("%06.2f", -3.14159), "-03.14"},
      {Sprintf("%f", 1.5), "1.500000"},
      {Sprintf("%.0f", 2.5), "2"},
      {Sprintf("%g", 1e6), "1e+06"},
      {Sprintf("%v", 0.00001), "1e-05"},
      {Sprintf("%v", 12.5), "12.5"},
      {Sprintf("%.3g", 1234.5678), "1.23e+03"},
      {Sprintf("%f", std::numeric_limits<double>::infinity()), "+Inf"},
      {Sprintf("%.2f", std::nan("")), "NaN"},
      {Sprintf("%t/%v", true, false), "true/false"},
      {Sprintf("100%%"), "100%"},
      {Sprintf("%v", err), "boom"},
      {Sprintf("%s", err), "boom"},
      {Sprintf("%v", none), "<nil>"},
      {Sprintf("%v", list), "[a b c]"},
      {Sprintf("%v", empty), "[]"},
      {Sprintf("%v", nullptr), "<nil>"},
      {Sprintf("%5s|%-5s|", "ab", "cd"), "   ab|cd   |"},
      {Sprintf("%3d|%-3d|%03d", 7, 7, 7), "  7|7  |007"},
      {Sprintf("%q", "a\"b"), "\"a\\\"b\""},
      {Sprintf("%x", 255), "ff"},
      {Sprintf("[%s -> %s -> %s]", "BTCUSDC", "ETHBTC", "ETHUSDC"), "[BTCUSDC -> ETHBTC -> ETHUSDC]"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// A missing argument gives %!verb(MISSING), a wrong type %!verb(type=value), leftovers an %!(EXTRA
// type=value) suffix, and a format ending before any verb %!(NOVERB).
TEST(Sprintf, MisuseIsReportedInTheTextNotByCrashing) {
  struct Case {
    std::string got;
    const char* want;
  } cases[] = {
      {Sprintf("%d and %s", 5), "5 and %!s(MISSING)"},
      {Sprintf("%d"), "%!d(MISSING)"},
      {Sprintf("done", 5), "done%!(EXTRA int=5)"},
      {Sprintf("%s", 1, "x"), "%!s(int=1)%!(EXTRA string=x)"},
      {Sprintf("%d", "abc"), "%!d(string=abc)"},
      {Sprintf("%d", 1.5), "%!d(float64=1.5)"},
      {Sprintf("%t", 1), "%!t(int=1)"},
      {Sprintf("%z", 3), "%!z(int=3)"},
      {Sprintf("trailing %"), "trailing %!(NOVERB)"},
      {Sprintf("%.2"), "%!(NOVERB)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
