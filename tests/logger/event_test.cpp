/*
 * Checks the JSON encoder and the Logger built on it: encoding of strings, floats and RFC 3339
 * local times, and the key order of an event. Keys appear as level, caller if any, fields in the
 * order added, time, then message. An event is written once at Msg or Send, and never if it is
 * dropped unsent. The ProgramLogger fixture points the program-wide logger at its own
 * CaptureWriter for each test and back to nullptr afterwards. Those tests cover the caller field,
 * the printf-style helpers, the latest notable warning and error, failed writes and concurrent
 * logging.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "helpers.h"
#include "logger/json.h"
#include "logger/logger.h"

namespace {

using namespace std::chrono;
using logtest::CaptureWriter;

// 2024-01-02T03:04:05Z
const system_clock::time_point kT = system_clock::from_time_t(1704164645) + milliseconds(789);

// The line with its "time" value replaced by T, for exact comparisons.
std::string withoutTime(std::string line) {
  auto p = line.find("\"time\":\"");
  if (p == std::string::npos) return line;
  auto q = line.find('"', p + 8);
  // p + 8 skips the 8 characters of "time":" so that only the value between the quotes is
  // replaced.
  return line.replace(p + 8, q - (p + 8), "T");
}

TEST(JSONEncoding, Texts) {
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\s", "\"q\\\"b\\\\s\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {"\x1b[32mgo\x1b[0m", "\"\\u001b[32mgo\\u001b[0m\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {std::string("a\0b", 3), "\"a\\u0000b\""},
      {"h\xc3\xa9 \x7f", "\"h\xc3\xa9 \x7f\""},
      // Bytes that are not UTF-8 (a Latin-1 .env value, a cut sequence) become U+FFFD.
      {"caf\xe9 \xff\xfe \xe2\x82", "\"caf\\ufffd \\ufffd\\ufffd \\ufffd\\ufffd\""},
  };
  for (const auto& c : cases) {
    std::string out;
    logger::AppendJSONString(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

// Values from 1e-6 up to 1e20 print in plain decimal and those beyond print in exponent form. NaN
// and the infinities become quoted strings because JSON has no literal for them.
TEST(JSONEncoding, Floats) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {0, "0"},
      {15, "15"},
      {1000000, "1000000"},
      {0.1, "0.1"},
      {-3.896, "-3.896"},
      {0.000001, "0.000001"},
      {0.0000001, "1e-7"},
      {1.5e-10, "1.5e-10"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {-1.25e22, "-1.25e+22"},
      {std::nan(""), "\"NaN\""},
      {inf, "\"+Inf\""},
      {-inf, "\"-Inf\""},
  };
  for (const auto& c : cases) {
    std::string out;
    logger::AppendJSONFloat(out, c.v);
    EXPECT_EQ(out, c.want) << c.want;
  }
}

// POSIX TZ offsets are sign-inverted: YST+05:30 lies 5:30 behind UTC, so 03:04:05 becomes 21:34:05
// the day before. The 789 ms of kT are dropped, so stamps carry whole seconds.
TEST(JSONEncoding, TimeIsLocalRFC3339WithZoneOffset) {
  struct Case {
    const char* tz;
    const char* want;
  } cases[] = {
      {"UTC", "2024-01-02T03:04:05Z"},
      {"XST-02", "2024-01-02T05:04:05+02:00"},
      {"YST+05:30", "2024-01-01T21:34:05-05:30"},
  };
  for (const auto& c : cases) {
    logtest::ScopedTZ tz(c.tz);
    std::string out;
    logger::AppendRFC3339(out, kT);
    EXPECT_EQ(out, c.want) << c.tz;
  }
}

// An empty utils::Error adds no "error" key, and an empty Strs writes []. The logging time is
// placed after every field and before the message.
TEST(Event, KeysInOrderWithEveryValueKind) {
  logtest::ScopedTZ tz("UTC");
  auto cap = std::make_shared<CaptureWriter>();
  logger::Logger log(cap);
  const auto before = system_clock::now();
  log.Info()
      .Bool("SIMULATION_MODE", true)
      .Str("API_KEY", "***")
      .Float("FEE_RATE", 0.001)
      .Int("count", -12)
      .Strs("BASE_ASSETS", {"USDC", "BTC"})
      .Strs("none", {})
      .Time("at", kT)
      .Err(utils::Error())
      .Msg("Bot started with config from .env file");
  log.Warn().Err(utils::Error("strconv.ParseFloat: parsing \"x\": invalid syntax")).Msg("bad");
  // Send writes the event without a message key, and Msg("") below also leaves it out.
  log.Debug().Send();
  log.Error().Str("k", "v").Msg("");
  auto lines = cap->Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(withoutTime(lines[0]),
            "{\"level\":\"info\",\"SIMULATION_MODE\":true,\"API_KEY\":\"***\",\"FEE_RATE\":0.001,\"count\":-12,"
            "\"BASE_ASSETS\":[\"USDC\",\"BTC\"],\"none\":[],\"at\":\"2024-01-02T03:04:05Z\",\"time\":\"T\","
            "\"message\":\"Bot started with config from .env file\"}\n");
  EXPECT_EQ(withoutTime(lines[1]),
            "{\"level\":\"warn\",\"error\":\"strconv.ParseFloat: parsing \\\"x\\\": invalid syntax\","
            "\"time\":\"T\",\"message\":\"bad\"}\n");
  EXPECT_EQ(withoutTime(lines[2]), "{\"level\":\"debug\",\"time\":\"T\"}\n");
  EXPECT_EQ(withoutTime(lines[3]), "{\"level\":\"error\",\"k\":\"v\",\"time\":\"T\"}\n");
  // The time is the moment of logging: between the clock readings around it, to the second
  // (fixed-width UTC stamps compare as text).
  auto p = lines[0].find("\"time\":\"") + 8;
  // 20 characters cover YYYY-MM-DDTHH:MM:SSZ, the full UTC stamp.
  std::string stamp = lines[0].substr(p, 20);
  std::string earliest, latest;
  logger::AppendRFC3339(earliest, before);
  logger::AppendRFC3339(latest, system_clock::now());
  EXPECT_GE(stamp, earliest.substr(0, 20));
  EXPECT_LE(stamp, latest.substr(0, 20));
}

TEST(Event, TimeHookGivesEveryEventItsTime) {
  logtest::ScopedTZ tz("UTC");
  auto cap = std::make_shared<CaptureWriter>();
  logger::Logger log(cap);
  system_clock::time_point at = kT;
  // The clock lambda captures at by reference, so advancing at moves the time of the next event.
  log.SetClock([&] { return at; });
  log.Info().Str("triangle", "[A -> B -> C]").Msg("one");
  at += seconds(10);
  log.Info().Time("closing_time", at).Msg("two");
  auto lines = cap->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "{\"level\":\"info\",\"triangle\":\"[A -> B -> C]\",\"time\":\"2024-01-02T03:04:05Z\","
                      "\"message\":\"one\"}\n");
  EXPECT_EQ(lines[1], "{\"level\":\"info\",\"closing_time\":\"2024-01-02T03:04:15Z\","
                      "\"time\":\"2024-01-02T03:04:15Z\",\"message\":\"two\"}\n");
}

TEST(Event, UnsentEventWritesNothingAndMovedEventWritesOnce) {
  auto cap = std::make_shared<CaptureWriter>();
  logger::Logger log(cap);
  {
    auto e = log.Info();
    e.Str("a", "b");
  }
  // Destroying an event that was never sent writes nothing.
  EXPECT_TRUE(cap->Lines().empty());
  auto e = log.Info();
  logger::Event moved(std::move(e));
  moved.Msg("once");
  // Once an event is sent, further Msg calls write nothing.
  moved.Msg("twice");
  EXPECT_EQ(cap->Lines().size(), 1u);
}

// The program-wide logger is shared by the tests below; each points it at its own capture.
class ProgramLogger : public ::testing::Test {
 protected:
  // The writer is restored to nullptr in TearDown so no later test writes into this capture.
  void SetUp() override { logger::Log().SetWriter(cap); }
  void TearDown() override { logger::Log().SetWriter(nullptr); }
  std::shared_ptr<CaptureWriter> cap = std::make_shared<CaptureWriter>();
};

TEST_F(ProgramLogger, OperationsRecordCallerAndFormat) {
  // line is the line of the InfoFmt call below. The Error call with an error is five lines further
  // down.
  int line = __LINE__ + 1;
  logger::InfoFmt("OrderBook filled with %d symbols.", 1200);
  logger::DebugFmt("profit %g at %.2f", 1e6, 1.5);
  logger::WarningFmt("plain");
  logger::ErrorFmt("Account has %s %s", "12.5", "USDC");
  logger::Info("hello");
  logger::Error(utils::Error("connection refused"));
  logger::Error(utils::Error());
  auto lines = cap->Lines();
  ASSERT_EQ(lines.size(), 7u);
  std::string caller = std::string("\"caller\":\"") + __FILE__ + ":" + std::to_string(line) + "\"";
  // The caller is the calling file and line, as __FILE__ gives it, placed between level and time.
  EXPECT_EQ(lines[0].rfind("{\"level\":\"info\"," + caller + ",\"time\":\"", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("\"message\":\"OrderBook filled with 1200 symbols.\"}\n"), std::string::npos);
  EXPECT_NE(lines[1].find("\"level\":\"debug\""), std::string::npos);
  // The Fmt helpers follow printf rules, so %g of 1e6 prints 1e+06.
  EXPECT_NE(lines[1].find("\"message\":\"profit 1e+06 at 1.50\""), std::string::npos);
  EXPECT_NE(lines[2].find("\"level\":\"warn\""), std::string::npos);
  EXPECT_NE(lines[3].find("\"message\":\"Account has 12.5 USDC\""), std::string::npos);
  EXPECT_NE(lines[4].find("\"message\":\"hello\""), std::string::npos);
  // Error: the error in "error" after the caller, no message.
  EXPECT_NE(lines[5].find(".cpp:" + std::to_string(line + 5) + "\",\"error\":\"connection refused\",\"time\""),
            std::string::npos)
      << lines[5];
  EXPECT_EQ(lines[5].find("message"), std::string::npos);
  EXPECT_EQ(lines[6].find("error\":"), std::string::npos);
  // An empty error gives an event with neither error nor message.
  EXPECT_EQ(lines[6].find("message"), std::string::npos);
}

// The latest warning and error of the program-wide logger, for the status page: message and
// error together, colours removed, other loggers and lower levels left out.
TEST_F(ProgramLogger, TheLatestWarningAndErrorAreKept) {
  logger::WarningFmt("Stream for %s dropped", "\x1b[33m3 symbols\x1b[39m");
  // Only the most recent warning is kept; it joins message and error with ": ", so this one
  // replaces the line above.
  logger::Log().Warn().Err(utils::Error("read: end of stream")).Msg("Prices not refreshed");
  logger::Info("not notable");
  logger::Logger other(std::make_shared<CaptureWriter>());
  other.Error().Msg("another logger's error");
  const auto before = std::chrono::system_clock::now();
  logger::Error(utils::Error("connection refused"));
  const logger::Notable w = logger::LastWarning(), e = logger::LastError();
  EXPECT_EQ(w.text, "Prices not refreshed: read: end of stream");
  EXPECT_EQ(e.text, "connection refused");
  // before is floored to whole seconds, so the check also holds if at keeps only whole seconds.
  EXPECT_GE(e.at, std::chrono::floor<std::chrono::seconds>(before));
  logger::WarningFmt("Stream for %s dropped", "\x1b[33m3 symbols\x1b[39m");
  // Colour codes in the argument are stripped from the kept text.
  EXPECT_EQ(logger::LastWarning().text, "Stream for 3 symbols dropped");
}

TEST_F(ProgramLogger, FailedWriteIsReportedOnStandardErrorAndLoggingGoesOn) {
  // While fail is set the capture's write fails, and the logger reports it as one line on standard
  // error mentioning "disk full".
  cap->fail = true;
  testing::internal::CaptureStderr();
  logger::Info("lost");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("disk full"), std::string::npos);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  cap->fail = false;
  logger::Info("kept");
  // The failed event is not kept, and the next event is written normally.
  ASSERT_EQ(cap->Lines().size(), 1u);
  EXPECT_NE(cap->Lines()[0].find("kept"), std::string::npos);
}

TEST_F(ProgramLogger, ConcurrentEventsArriveWhole) {
  constexpr int kThreads = 4, kEach = 200;
  {
    // The jthreads join when the block ends, so every event is written before the lines are read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([t] {
        for (int i = 0; i < kEach; ++i) logger::InfoFmt("thread %d event %d", t, i);
      });
  }
  auto lines = cap->Lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kEach));
  for (const auto& l : lines) {
    EXPECT_EQ(l.rfind("{\"level\":\"info\"", 0), 0u);
    // Every line starts with the level and ends with }\n, so no two events were interleaved.
    EXPECT_EQ(l.substr(l.size() - 2), "}\n");
  }
}

}  // namespace
