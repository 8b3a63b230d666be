#include "arbitrage/rounding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace arbitrage {
namespace {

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
  for (const char* step : {"0", "0.00000000", "abc", "1,0"}) {
    auto [r, err] = StepSizeQuantity(step, Decimal::FromInt(5));
    EXPECT_TRUE(err) << step;
    auto [f, ferr] = StepSizeQuantityFloat(step, 8, 5.0);
    EXPECT_TRUE(ferr) << step;
    EXPECT_EQ(f, 0.0);
  }
}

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
  auto [inf, ierr] = StepSizeQuantityFloat("", 8, std::numeric_limits<double>::infinity());
  EXPECT_FALSE(ierr);
  EXPECT_TRUE(std::isinf(inf));
}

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

}  // namespace
}  // namespace arbitrage
