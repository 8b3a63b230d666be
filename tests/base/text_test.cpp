/*
 * Checks the text helpers. Upper and Lower change only the ASCII letters and leave digits,
 * punctuation and the bytes of other characters as they are. Wrap places the text between a
 * leading and a trailing sequence, either of which may be empty.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace {

TEST(Text, CaseChangesOnlyASCIILetters) {
  struct Case {
    std::string in, upper, lower;
  };
  const Case cases[] = {
      {"btcUSDC", "BTCUSDC", "btcusdc"},
      {"", "", ""},
      {"1000sats@bookTicker", "1000SATS@BOOKTICKER", "1000sats@bookticker"},
      {"\xc3\xa9t\xc3\x89", "\xc3\xa9T\xc3\x89", "\xc3\xa9t\xc3\x89"},  // bytes of other characters stay
      {"[]{}`~", "[]{}`~", "[]{}`~"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utils::Upper(c.in), c.upper) << c.in;
    EXPECT_EQ(utils::Lower(c.in), c.lower) << c.in;
  }
}

TEST(Text, WrapPutsTheTextBetweenItsSequences) {
  EXPECT_EQ(utils::Wrap("\x1b[32m", "BUY", "\x1b[39m"), "\x1b[32mBUY\x1b[39m");
  EXPECT_EQ(utils::Wrap("", "x", ""), "x");
  EXPECT_EQ(utils::Wrap("<", "", ">"), "<>");
}

}  // namespace
