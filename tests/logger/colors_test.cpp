/*
 * Checks the logger's ANSI colour helpers. Red, Green and Colored wrap text in a colour code and
 * close it with the default-foreground code 39, not a full reset, even for empty text.
 * ColorizeNumber chooses a colour band for a value from an optional minimum and maximum.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "logger/colors.h"

namespace {

TEST(Colors, ColoursCloseWithDefaultForeground) {
  EXPECT_EQ(logger::Red("-1.2%"), "\x1b[31m-1.2%\x1b[39m");
  EXPECT_EQ(logger::Green("+2%"), "\x1b[32m+2%\x1b[39m");
  EXPECT_EQ(logger::Colored(logger::kCyan, "BTC"), "\x1b[36mBTC\x1b[39m");
  EXPECT_EQ(logger::Colored(logger::kBlue, ""), "\x1b[34m\x1b[39m");
}

// With a maximum of 1000, 700 and 1000 are red, 500 and 330 are yellow, and 329.6 is green even
// though it prints as 330, so the band comes from the unrounded value. Values outside 0 to the
// maximum, and NaN, are dim and closed with code 22. When the minimum equals the maximum, every
// value is yellow.
TEST(Colors, ColorizeNumberBands) {
  const std::string red = "\x1b[31m", yellow = "\x1b[33m", green = "\x1b[32m", fgOff = "\x1b[39m";
  const std::string dim = "\x1b[2m", dimOff = "\x1b[22m";
  struct Case {
    std::optional<double> lo, hi;
    double v;
    std::string want;
  } cases[] = {
      {std::nullopt, 1000, 700, red + "700" + fgOff},
      {std::nullopt, 1000, 1000, red + "1000" + fgOff},
      {std::nullopt, 1000, 500, yellow + "500" + fgOff},
      {std::nullopt, 1000, 330, yellow + "330" + fgOff},
      {std::nullopt, 1000, 329.6, green + "330" + fgOff},
      {std::nullopt, 1000, 0, green + "0" + fgOff},
      {std::nullopt, 1000, 1200, dim + "1200" + dimOff},
      {std::nullopt, 1000, -1, dim + "-1" + dimOff},
      {std::nullopt, 1000, std::nan(""), dim + "NaN" + dimOff},
      {std::nullopt, std::nullopt, 50, yellow + "50" + fgOff},  // maximum defaults to 100
      {std::nullopt, std::nullopt, 80, red + "80" + fgOff},
      {5, 5, 5, yellow + "5" + fgOff},
      {5, 5, 1e9, yellow + "1000000000" + fgOff},
      {5, 5, -3, yellow + "-3" + fgOff},
      {0, 100, 12.5, green + "12" + fgOff},  // halves go to the even neighbour
      {0, 100, 13.5, green + "14" + fgOff},
  };
  for (const auto& c : cases) EXPECT_EQ(logger::ColorizeNumber(c.lo, c.hi, c.v), c.want) << c.v;
}

}  // namespace
