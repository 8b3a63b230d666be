// The mode registry: the one list of modes, and the warning for a TRADING_MODE it does not hold.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "app/registry.h"
#include "logger/logger.h"

namespace {

// A TRADING_MODE that names no mode gets one warning that shows the value in quotes, so that a
// stray space or capital shows; the registry's names give none.
TEST(ModeRegistry, UnrecognisedModeGetsOneWarningQuotingIt) {
  struct Case {
    const char* mode;
    const char* quoted;  // in the message; "" for no warning
  } cases[] = {
      {"triangle ", "\"triangle \""}, {"Grid", "\"Grid\""},  {"normal\t", "\"normal\\t\""},
      {"", "\"\""},                   {"triangle", ""},      {"grid", ""},
      {"normal", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    utils::GeneralConfig general;
    general.TradingMode = c.mode;
    ::testing::internal::CaptureStderr();
    WarnOnUnknownTradingMode(general);
    std::istringstream err(::testing::internal::GetCapturedStderr());
    std::vector<std::string> lines;
    for (std::string line; std::getline(err, line);) lines.push_back(line);
    if (*c.quoted == '\0') {
      EXPECT_TRUE(lines.empty()) << lines.front();
      EXPECT_NE(FindMode(c.mode), nullptr);
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(FindMode(c.mode), nullptr);
    EXPECT_NE(lines[0].find("\"level\":\"warn\""), std::string::npos) << lines[0];
    const std::string quoted = std::string(c.quoted);
    std::string escaped;  // the message as a JSON string holds it
    for (char ch : quoted) {
      if (ch == '"' || ch == '\\') escaped += '\\';
      escaped += ch;
    }
    EXPECT_NE(lines[0].find("TRADING_MODE " + escaped + " is not triangle, grid or normal (exact, lower case): no "
                            "mode will run"),
              std::string::npos)
        << lines[0];
  }
}

TEST(ModeRegistry, NamesEveryModeOnceInOrder) {
  EXPECT_EQ(ModeNames(), (std::vector<std::string>{"triangle", "grid", "normal"}));
  EXPECT_EQ(ModeNameList(), "triangle, grid or normal");
  for (const ModeEntry& m : Modes()) EXPECT_EQ(FindMode(m.name), &m);
}

}  // namespace
