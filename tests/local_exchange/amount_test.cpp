/*
 * Checks the local exchange's fixed-point Amount, where 1 is 1e-8 of a unit. Plain decimals with
 * up to eight places are read exactly, formatting always shows eight places, and multiplication
 * truncates.
 */
#include "amount.h"

#include <gtest/gtest.h>

namespace localx {
namespace {

// More than eight decimals is kTooPrecise even when the ninth digit is 0. Signs, exponents,
// spaces, a second dot or a lone dot are invalid, while a leading dot is accepted.
TEST(AmountTest, ParsesPlainDecimalsExactly) {
  struct Case {
    const char* text;
    ParseStatus status;
    const char* formatted;  // when kOk
  } cases[] = {
      {"1", ParseStatus::kOk, "1.00000000"},
      {"0.001", ParseStatus::kOk, "0.00100000"},
      {"12.5", ParseStatus::kOk, "12.50000000"},
      {"0.00000001", ParseStatus::kOk, "0.00000001"},
      {"69010.01000000", ParseStatus::kOk, "69010.01000000"},
      {".5", ParseStatus::kOk, "0.50000000"},
      {"0.000000001", ParseStatus::kTooPrecise, nullptr},
      {"0.123456780", ParseStatus::kTooPrecise, nullptr},
      {"", ParseStatus::kInvalid, nullptr},
      {".", ParseStatus::kInvalid, nullptr},
      {"-1", ParseStatus::kInvalid, nullptr},
      {"1e-5", ParseStatus::kInvalid, nullptr},
      {"1.2.3", ParseStatus::kInvalid, nullptr},
      {" 1", ParseStatus::kInvalid, nullptr},
  };
  for (const Case& c : cases) {
    Amount a = 0;
    EXPECT_EQ(ParseAmount(c.text, &a), c.status) << c.text;
    if (c.formatted) EXPECT_EQ(FormatAmount(a), c.formatted) << c.text;
  }
}

TEST(AmountTest, MultipliesWithoutRoundingUp) {
  // 0.00123 × 30001.37 is exactly 36.9016851, so no digit is lost or rounded.
  Amount q = AmountOr("0.00123", 0), p = AmountOr("30001.37", 0);
  EXPECT_EQ(FormatAmount(MulAmount(q, p)), "36.90168510");
  // 1e-8 * 1e-8 truncates to zero rather than rounding.
  EXPECT_EQ(MulAmount(1, 1), 0);
  // Large products fit: 9e10 units of a coin at 9e5.
  EXPECT_EQ(FormatAmount(MulAmount(AmountOr("90000000000", 0), AmountOr("900000", 0))),
            "81000000000000000.00000000");
}

}  // namespace
}  // namespace localx
