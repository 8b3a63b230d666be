/*
 * Checks FormatConsoleLine, which turns one JSON log line into a readable console line. It gives
 * the local time, a coloured level tag, the caller path made relative to the given directory, the
 * message, and then the other fields as key=value. noColor removes the grey time, bold caller and
 * message, and cyan keys, but the level tag keeps its colour. Further tests cover escaping of
 * control sequences from logged text, errors on input that is not JSON, the level colour table,
 * and NewConsoleWriter writing to standard output.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "helpers.h"
#include "logger/console.h"
#include "logger/logger.h"

namespace {

// The caller sits under /work, the message already holds the program's own colour codes, and the
// fields cover booleans, strings, arrays and numbers in unsorted order.
const std::string kInfoLine =
    "{\"level\":\"info\",\"caller\":\"/work/src/main.cpp:42\",\"SIMULATION_MODE\":true,\"API_KEY\":\"***\","
    "\"BASE_ASSETS\":[\"USDC\",\"BTC\"],\"note\":\"two words\",\"FEE_RATE\":0.001,"
    "\"time\":\"2024-01-02T03:04:05Z\",\"message\":\"OrderBook filled with \\u001b[32m1200\\u001b[39m symbols.\"}\n";
// The time carries a +02:00 offset, so under UTC it is shown as 03:04:05.
const std::string kErrorLine =
    "{\"level\":\"error\",\"caller\":\"/work/src/x.cpp:7\",\"error\":\"dial tcp: refused\",\"a\":1,"
    "\"time\":\"2024-01-02T05:04:05+02:00\"}\n";
// The time cannot be parsed as a stamp, so it is printed as given. There is no caller field.
const std::string kDebugLine =
    "{\"level\":\"debug\",\"plain\":\"ok\",\"tab\":\"a\\tb\",\"uni\":\"h\\u00e9\",\"time\":\"yesterday\","
    "\"message\":\"quiet\"}\n";
const std::string kWarnLine =
    "{\"level\":\"warn\",\"error\":\"bad\",\"time\":\"2024-01-02T03:04:05Z\",\"message\":\"Error loading .env file\"}\n";

// Fields after the message are sorted bytewise, so uppercase keys come before "note". "error"
// always comes first, even before "a", and its value is red and bold. Caller paths are relative to
// cwd: /work gives src/main.cpp:42, /work/build gives ../src/x.cpp:7, and /elsewhere gives
// ../work/src/x.cpp:7. Bare values stay unquoted, while values with a space, a tab or non-ASCII
// bytes are quoted.
TEST(ConsoleLine, Forms) {
  logtest::ScopedTZ tz("UTC");
  struct Case {
    const char* name;
    const std::string& json;
    bool noColor;
    const char* cwd;
    std::string want;
  } cases[] = {
      {"info with fields", kInfoLine, false, "/work",
       "\x1b[90m2024-01-02 03:04:05\x1b[0m \x1b[34m[INFO]\x1b[39m\x1b[0m \x1b[1msrc/main.cpp:42\x1b[0m\x1b[36m >\x1b[0m "
       "\x1b[1mOrderBook filled with \x1b[32m1200\x1b[39m symbols.\x1b[0m "
       "\x1b[36mAPI_KEY=\x1b[0m*** \x1b[36mBASE_ASSETS=\x1b[0m[\"USDC\",\"BTC\"] \x1b[36mFEE_RATE=\x1b[0m0.001 "
       "\x1b[36mSIMULATION_MODE=\x1b[0mtrue \x1b[36mnote=\x1b[0m\"two words\"\n"},
      {"info without colour", kInfoLine, true, "/work",
       "2024-01-02 03:04:05 \x1b[34m[INFO]\x1b[39m\x1b[0m src/main.cpp:42 > "
       "OrderBook filled with \x1b[32m1200\x1b[39m symbols. "
       "API_KEY=*** BASE_ASSETS=[\"USDC\",\"BTC\"] FEE_RATE=0.001 SIMULATION_MODE=true note=\"two words\"\n"},
      {"error event", kErrorLine, false, "/work/build",
       "\x1b[90m2024-01-02 03:04:05\x1b[0m \x1b[31m[ERROR]\x1b[39m\x1b[0m \x1b[1m../src/x.cpp:7\x1b[0m\x1b[36m >\x1b[0m "
       "\x1b[36merror=\x1b[0m\x1b[31m\x1b[1m\"dial tcp: refused\"\x1b[0m\x1b[0m \x1b[36ma=\x1b[0m1\n"},
      {"error event without colour", kErrorLine, true, "/elsewhere",
       "2024-01-02 03:04:05 \x1b[31m[ERROR]\x1b[39m\x1b[0m ../work/src/x.cpp:7 > error=\"dial tcp: refused\" a=1\n"},
      {"debug, unreadable time, quoting", kDebugLine, true, "/work",
       "yesterday \x1b[2m[DEBUG]\x1b[22m\x1b[0m quiet plain=ok tab=\"a\\tb\" uni=\"h\xc3\xa9\"\n"},
      {"direct warning has no caller", kWarnLine, false, "/work",
       "\x1b[90m2024-01-02 03:04:05\x1b[0m \x1b[33m[WARN]\x1b[39m\x1b[0m \x1b[1mError loading .env file\x1b[0m "
       "\x1b[36merror=\x1b[0m\x1b[31m\x1b[1mbad\x1b[0m\x1b[0m\n"},
  };
  for (const auto& c : cases) {
    auto [got, err] = logger::FormatConsoleLine(c.json, c.noColor, c.cwd);
    EXPECT_FALSE(err) << c.name;
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(ConsoleLine, OnlyTheProgramsOwnColoursReachTheTerminal) {
  // A message made from file or network text: a title-setting sequence, a screen clear, a
  // carriage return and a C1 CSI are shown escaped; the program's colours, newline and tab pass.
  const std::string json =
      "{\"level\":\"debug\",\"note\":\"x\\u001b[2J\\u00c2\\u009b\",\"time\":\"t\",\"message\":"
      "\"Invalid pair \\u001b]0;owned\\u0007X\\u001b[2J\\r\\u001b[32mok\\u001b[39m\\n\\tnext \\u001b[1;31m\\u009b\"}\n";
  auto [got, err] = logger::FormatConsoleLine(json, true, "");
  ASSERT_FALSE(err);
  EXPECT_EQ(got,
            "t \x1b[2m[DEBUG]\x1b[22m\x1b[0m Invalid pair \\x1b]0;owned\\aX\\x1b[2J\\r\x1b[32mok\x1b[39m\n\tnext "
            "\\x1b[1;31m\\u009b note=\"x\\x1b[2J\xc3\x82\\u009b\"\n");
  EXPECT_EQ(got.find("\x1b]"), std::string::npos);
  EXPECT_EQ(got.find("\x1b[2J"), std::string::npos);
}

TEST(ConsoleLine, TimeShownInLocalZone) {
  // POSIX TZ signs are inverted, so XST-02 is two hours ahead of UTC and the +02:00 stamp reads
  // 05:04:05 unchanged. The empty cwd leaves the caller absolute.
  logtest::ScopedTZ tz("XST-02");
  auto [got, err] = logger::FormatConsoleLine(kErrorLine, true, "");
  EXPECT_EQ(got.substr(0, 19), "2024-01-02 05:04:05");
  EXPECT_NE(got.find(" /work/src/x.cpp:7 > "), std::string::npos) << got;
}

TEST(ConsoleLine, NotJSONIsAnError) {
  EXPECT_TRUE(logger::FormatConsoleLine("not json\n", false, "").err);
  // A JSON object cut off before its closing brace is also an error.
  EXPECT_TRUE(logger::FormatConsoleLine("{\"level\":\"info\"", false, "").err);
}

// Level matching ignores case, as "WARN" gets yellow. An unknown level such as "fatal" returns the
// text untouched, with no reset appended.
TEST(OutputLevelColor, Table) {
  struct Case {
    const char* level;
    const char* want;
  } cases[] = {
      {"debug", "\x1b[2mT\x1b[22m\x1b[0m"}, {"info", "\x1b[34mT\x1b[39m\x1b[0m"}, {"WARN", "\x1b[33mT\x1b[39m\x1b[0m"},
      {"error", "\x1b[31mT\x1b[39m\x1b[0m"}, {"fatal", "T"},
  };
  for (const auto& c : cases) EXPECT_EQ(logger::OutputLevelColor(c.level, "T"), c.want) << c.level;
}

TEST(ConsoleWriter, EventReachesStandardOutputAsOneLine) {
  logtest::ScopedTZ tz("UTC");
  // NO_COLOR is set only while the writer is built, so the writer reads it at construction. The
  // line then lacks the grey time code 90, but the level tag is still coloured.
  setenv("NO_COLOR", "1", 1);
  auto console = logger::NewConsoleWriter();
  unsetenv("NO_COLOR");
  logger::Logger log(console);
  testing::internal::CaptureStdout();
  log.Info().Str("symbol", "BTCUSDC").Msg("hi");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" \x1b[34m[INFO]\x1b[39m\x1b[0m hi symbol=BTCUSDC\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("\x1b[90m"), std::string::npos);
}

}  // namespace
