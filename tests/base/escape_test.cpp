#include "base/escape.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using utils::Escaping;

// One input, its form under each policy.
struct Case {
  const char* name;
  std::string in;
  std::string json, html, quoted, terminal;
};

TEST(Escape, EachPolicyOnTheBytesThatMatter) {
  const Case cases[] = {
      {"plain text passes", "BTCUSDC 1.5", "BTCUSDC 1.5", "BTCUSDC 1.5", "BTCUSDC 1.5", "BTCUSDC 1.5"},
      {"quote and backslash", "a\"b\\c", "a\\\"b\\\\c", "a\\\"b\\\\c", "a\\\"b\\\\c", "a\"b\\c"},
      {"short escapes", "\b\f\n\r\t", "\\b\\f\\n\\r\\t", "\\b\\f\\n\\r\\t", "\\b\\f\\n\\r\\t", "\\b\\f\n\\r\t"},
      {"bell and vertical tab", "\a\v", "\\u0007\\u000b", "\\u0007\\u000b", "\\a\\v", "\\a\\v"},
      {"other control bytes", std::string("\x01\x1b[2J\0", 6), "\\u0001\\u001b[2J\\u0000",
       "\\u0001\\u001b[2J\\u0000", "\\x01\\x1b[2J\\x00", "\\x01\\x1b[2J\\x00"},
      {"DEL", "a\x7f", "a\x7f", "a\x7f", "a\\x7f", "a\\x7f"},
      {"HTML characters", "<a>&", "<a>&", "\\u003ca\\u003e\\u0026", "<a>&", "<a>&"},
      {"valid UTF-8 is kept", "h\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "h\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "h\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "h\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "h\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"C1 control character (CSI)", "x\xc2\x9b" "2J", "x\xc2\x9b" "2J", "x\xc2\x9b" "2J", "x\\u009b2J", "x\\u009b2J"},
      {"stray and cut bytes", "\xff\xfe a\xc3", "\\ufffd\\ufffd a\\ufffd", "\\ufffd\\ufffd a\\ufffd",
       "\\xff\\xfe a\\xc3", "\\xff\\xfe a\\xc3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utils::Escaped(c.in, Escaping::JSON), c.json) << c.name;
    EXPECT_EQ(utils::Escaped(c.in, Escaping::JSONForHTML), c.html) << c.name;
    EXPECT_EQ(utils::Escaped(c.in, Escaping::Quoted), c.quoted) << c.name;
    EXPECT_EQ(utils::Escaped(c.in, Escaping::Terminal), c.terminal) << c.name;
  }
  // Overlong form, surrogate, above U+10FFFF: not valid UTF-8 although the bytes look like
  // sequences, so each byte is replaced on its own.
  std::string nine;
  for (int i = 0; i < 9; ++i) nine += "\\ufffd";
  // Nine bytes give nine replacements, because no part of the input forms a valid sequence.
  EXPECT_EQ(utils::Escaped("\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80", Escaping::JSON), nine);
}

TEST(Escape, QuotedAddsTheQuotes) {
  EXPECT_EQ(utils::Quoted("triangle "), "\"triangle \"");
  EXPECT_EQ(utils::Quoted(""), "\"\"");
  EXPECT_EQ(utils::Quoted("a\r\nb"), "\"a\\r\\nb\"");
}

// 0 marks an invalid start. \xe0\x9f\xbf is an overlong three-byte form, \xed\xa0\x80 is a
// surrogate, \xf4\x90\x80\x80 is above U+10FFFF, \xf5 never leads a sequence, \x80 is a
// continuation byte, and \xe2\x82 is cut short.
TEST(Escape, UTF8SequenceLengthBoundaries) {
  struct {
    const char* bytes;
    size_t want;
  } cases[] = {
      {"\xc2\x80", 2},        {"\xdf\xbf", 2},         {"\xc1\xbf", 0},  // overlong two-byte
      {"\xe0\xa0\x80", 3},    {"\xe0\x9f\xbf", 0},     {"\xed\x9f\xbf", 3}, {"\xed\xa0\x80", 0},
      {"\xf0\x90\x80\x80", 4}, {"\xf0\x8f\xbf\xbf", 0}, {"\xf4\x8f\xbf\xbf", 4}, {"\xf4\x90\x80\x80", 0},
      {"\xf5\x80\x80\x80", 0}, {"\x80", 0},            {"\xe2\x82", 0},  // cut short
  };
  // The second argument is the offset at which the sequence starts.
  for (const auto& c : cases) EXPECT_EQ(utils::UTF8SequenceLength(c.bytes, 0), c.want) << c.bytes;
}

}  // namespace
