/*
 * Checks dotenv::Parse, which turns file text into an ordered list of key/value entries or into an
 * error that names the line. The good and bad cases run through parameterised suites, each case
 * named by its own name field. Any error must leave no entries behind. The remaining tests cover
 * ${...} references resolved from earlier entries or from the environment, and the limit on how
 * much such expansion a file may produce.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "dotenv/dotenv.h"

namespace {

using dotenv::Entries;

struct GoodCase {
  const char* name;
  std::string text;
  Entries want;
};

// CTest lists each case by its name instead of a byte dump.
void PrintTo(const GoodCase& c, std::ostream* os) { *os << c.name; }

class ParseGood : public ::testing::TestWithParam<GoodCase> {};

TEST_P(ParseGood, Entries) {
  const auto& c = GetParam();
  // Parse is pure: it returns the entries and sets no environment variables.
  auto [entries, err] = dotenv::Parse(c.text);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(entries, c.want);
}

// Entries keep file order and repeats, as the References case shows with A twice. "export" is
// stripped only when a blank follows it. A # starts a comment only after a blank in an unquoted
// value. Single quotes keep text literally, double quotes take escapes and references, and a
// reference sees the latest earlier value.
INSTANTIATE_TEST_SUITE_P(
    Syntax, ParseGood,
    ::testing::Values(
        GoodCase{"Equals", "A=1\nB=two words\n", {{"A", "1"}, {"B", "two words"}}},
        GoodCase{"Colon", "A: 1\nB:2\n", {{"A", "1"}, {"B", "2"}}},
        GoodCase{"BlanksAroundSeparator", "  A =  x  \n\tB\t:\ty\t\n", {{"A", "x"}, {"B", "y"}}},
        GoodCase{"BlankAndCommentLines", "\n# c=1\n   \n  # indented\nA=1\n\n", {{"A", "1"}}},
        GoodCase{"Export", "export A=1\nexport\tB: 2\nexport=3\nexporter=4\n",
                 {{"A", "1"}, {"B", "2"}, {"export", "3"}, {"exporter", "4"}}},
        GoodCase{"UnquotedComment", "A=abc # note\nB=abc#not-a-comment\nC=#kept\nD= # only a comment\n",
                 {{"A", "abc"}, {"B", "abc#not-a-comment"}, {"C", "#kept"}, {"D", ""}}},
        GoodCase{"UnquotedKeepsInnerText", "A=x = 'y' \"z\"\\n\n", {{"A", "x = 'y' \"z\"\\n"}}},
        GoodCase{"EmptyValues", "A=\nB=   \nC=''\nD=\"\"\n", {{"A", ""}, {"B", ""}, {"C", ""}, {"D", ""}}},
        GoodCase{"SingleQuotesLiteral", "A=1\nB=' ${A} \\n # x '\n", {{"A", "1"}, {"B", " ${A} \\n # x "}}},
        GoodCase{"DoubleQuoteEscapes", R"(A="a\nb\tc\rd\\e\"f\'g\$h\qi")" "\n",
                 {{"A", "a\nb\tc\rd\\e\"f'g$h\\qi"}}},
        GoodCase{"DoubleQuotedKeepsHashAndBlanks", "A=\" x # y \"  # comment\nB='v'#c\n",
                 {{"A", " x # y "}, {"B", "v"}}},
        GoodCase{"References", "A=1\nB=${A}2\nC=\"<${B}>\"\nD='${A}'\nA=9\nE=${A}\nF=$A \\${A}\n",
                 {{"A", "1"}, {"B", "12"}, {"C", "<12>"}, {"D", "${A}"}, {"A", "9"}, {"E", "9"}, {"F", "$A \\9"}}},
        GoodCase{"EscapedDollarInDoubleQuotes", "A=1\nB=\"\\${A}\"\n", {{"A", "1"}, {"B", "${A}"}}},
        GoodCase{"KeysWithDigitsUnderscoreDot", "_A1.b_2=x\n", {{"_A1.b_2", "x"}}},
        GoodCase{"SeparatorInValue", "URL=http://h:1/p?a=b\nT: a: b\n", {{"URL", "http://h:1/p?a=b"}, {"T", "a: b"}}},
        GoodCase{"WindowsLineEnds", "A=1\r\nB=\"2\"\r\nC='3'\r\n\r\n", {{"A", "1"}, {"B", "2"}, {"C", "3"}}},
        GoodCase{"LastLineWithoutNewline", "A=1\nB=2", {{"A", "1"}, {"B", "2"}}},
        GoodCase{"ByteOrderMark", "\xEF\xBB\xBF" "A=1\n", {{"A", "1"}}},
        GoodCase{"Empty", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A name with no earlier entry is taken from the environment, and one found in neither expands to
// nothing without an error.
TEST(Parse, UndefinedReferenceFallsBackToEnvironmentThenEmpty) {
  ::setenv("DOTENV_TEST_FROM_ENV", "env", 1);
  ::unsetenv("DOTENV_TEST_UNDEFINED");
  auto [entries, err] = dotenv::Parse("A=${DOTENV_TEST_FROM_ENV}|${DOTENV_TEST_UNDEFINED}|\n");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(entries, (Entries{{"A", "env||"}}));
  ::unsetenv("DOTENV_TEST_FROM_ENV");
}

// Lines that each double the one before stop at the file's expansion budget instead of
// exhausting memory; so do many lines that each copy one large value.
TEST(Parse, ExpansionStopsAtTheBudget) {
  const std::string kilo(1024, 'x');
  std::string doubling = "A0=" + kilo + "\n";
  // A0 holds 1 KiB and each A(i) is two copies of A(i-1), so A(i) is 2^i KiB.
  for (int i = 1; i <= 10; ++i) {
    doubling += "A" + std::to_string(i) + "=${A" + std::to_string(i - 1) + "}${A" + std::to_string(i - 1) + "}\n";
  }
  std::string copies = "A=" + kilo + "\n";
  // The loop writes kMaxExpansion/1024 + 1 copy lines, one more whole KiB than the budget holds,
  // so the last one must overflow. The budget therefore counts expanded bytes across the whole
  // file, not per line.
  for (size_t i = 0; i <= dotenv::kMaxExpansion / kilo.size(); ++i) copies += "B=${A}\n";
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {doubling, "line 11: too much ${...} expansion"},  // A1..A9 add 1022 KiB in all, A10 1 MiB more
      {copies, "line 1026: too much ${...} expansion"},  // 1024 copies of 1 KiB fit, the next does not
  };
  for (const Case& c : cases) {
    auto [entries, err] = dotenv::Parse(c.text);
    EXPECT_EQ(err.Text(), c.error);
    // Running past the budget rejects the file like any other error, keeping no entries.
    EXPECT_TRUE(entries.empty());
  }
  // Cutting the text before A10 leaves A0 to A9, whose expansions fit within the budget.
  doubling.resize(doubling.rfind("A10="));
  auto [entries, err] = dotenv::Parse(doubling);
  ASSERT_FALSE(err) << err.Text();
  // The last entry is A9, 2^9 = 512 copies of the 1 KiB value.
  EXPECT_EQ(entries.back().second.size(), 512 * kilo.size());
}

struct BadCase {
  const char* name;
  std::string text;
  std::string wantError;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class ParseBad : public ::testing::TestWithParam<BadCase> {};

// A malformed line anywhere rejects the whole file; the error names the line but never its text.
TEST_P(ParseBad, RejectsWholeFile) {
  const auto& c = GetParam();
  auto [entries, err] = dotenv::Parse(c.text);
  ASSERT_TRUE(err);
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(err.Text(), c.wantError);
  // Every bad case hides "s3cret" in its value, so finding it missing shows that the error never
  // quotes the line.
  EXPECT_EQ(err.Text().find("s3cret"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Syntax, ParseBad,
    ::testing::Values(
        BadCase{"UnterminatedDouble", "A=1\nB=\"s3cret\n", "line 2: unterminated double-quoted value"},
        BadCase{"UnterminatedSingle", "A=1\n\n# x\nB='s3cret\nC=3\n", "line 4: unterminated single-quoted value"},
        BadCase{"EscapedQuoteDoesNotClose", "A=\"s3cret\\\"\n", "line 1: unterminated double-quoted value"},
        BadCase{"StrayCharacterInKey", "A-B=s3cret\n", "line 1: invalid character in key"},
        BadCase{"KeyStartsWithDigit", "1A=s3cret\n", "line 1: invalid character in key"},
        BadCase{"QuotedKey", "\"A\"=s3cret\n", "line 1: invalid character in key"},
        BadCase{"MissingSeparator", "A=1\nJUSTAKEY\n", "line 2: missing '=' or ':' after key"},
        BadCase{"BlankInsteadOfSeparator", "KEY s3cret\n", "line 1: missing '=' or ':' after key"},
        BadCase{"MissingKey", "=s3cret\n", "line 1: invalid character in key"},
        BadCase{"ExportAlone", "export \n", "line 1: missing key"},
        BadCase{"TextAfterQuote", "A=\"x\"s3cret\n", "line 1: unexpected character after quoted value"},
        BadCase{"UnterminatedReference", "A=${s3cret\n", "line 1: unterminated ${...} reference"},
        BadCase{"BadReferenceName", "A=\"${s3 cret}\"\n", "line 1: invalid name in ${...} reference"},
        BadCase{"CountsCRLFLines", "A=1\r\nB=2\r\nC='s3cret\r\n", "line 3: unterminated single-quoted value"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
