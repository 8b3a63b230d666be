/*
 * Sets up the program-wide logger with SetUpProgramLogger inside a temporary directory and checks
 * where its lines go: the log file always, standard output too in debug mode. The logger reached
 * through Log() is shared by every test, so each test's TearDown puts a null writer back before
 * the directory is removed, and a failed setup must leave the earlier writer in place.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "helpers.h"
#include "logger/logger.h"
#include "logger/setup.h"

namespace {

std::string readFile(const char* p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class SetUpTest : public logtest::TempDirTest {
 protected:
  void TearDown() override {
    logger::Log().SetWriter(nullptr);  // closes the file before the directory goes
    TempDirTest::TearDown();
  }
};

// Without debug mode nothing reaches standard output; the first file line is the setup's own
// message, starting with level and time and carrying no caller field, and colour codes in
// arguments are stripped.
TEST_F(SetUpTest, FileOnlyWithoutDebugMode) {
  testing::internal::CaptureStdout();
  ASSERT_FALSE(logger::SetUpProgramLogger(false));
  logger::InfoFmt("Bot is %s", "\x1b[34mrunning\x1b[39m");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  std::string text = readFile("log/velmora.log");
  auto nl = text.find('\n');
  ASSERT_NE(nl, std::string::npos);
  std::string first = text.substr(0, nl);
  EXPECT_EQ(first.rfind("{\"level\":\"info\",\"time\":\"", 0), 0u) << first;  // no caller
  EXPECT_NE(first.find("\"message\":\"Logger initialized\"}"), std::string::npos);
  EXPECT_NE(text.find("\"message\":\"Bot is running\"}\n"), std::string::npos) << text;
}

TEST_F(SetUpTest, LogFileThatCannotBeOpenedIsReportedAndLeavesTheLoggerOnStandardError) {
  auto before = std::make_shared<logtest::CaptureWriter>();
  logger::Log().SetWriter(before);
  // A regular file named log stands where the directory must go, so opening the log file fails.
  std::ofstream("log") << "a file where the folder should be";
  auto err = logger::SetUpProgramLogger(false);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("log"), std::string::npos) << err.Text();
  logger::Info("still here");
  // Only "still here" reached the earlier writer, which shows the logger kept it after the
  // failure.
  ASSERT_EQ(before->Lines().size(), 1u) << "the logger kept its earlier destination";
}

// Debug mode adds coloured level tags on the console while the file still gets plain JSON, with
// the error under the "error" key.
TEST_F(SetUpTest, DebugModeAlsoPrintsColouredConsoleLines) {
  testing::internal::CaptureStdout();
  ASSERT_FALSE(logger::SetUpProgramLogger(true));
  logger::Error(utils::Error("boom"));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("\x1b[34m[INFO]\x1b[39m\x1b[0m"), std::string::npos) << out;
  EXPECT_NE(out.find("Logger initialized"), std::string::npos);
  EXPECT_NE(out.find("\x1b[31m[ERROR]\x1b[39m\x1b[0m"), std::string::npos);
  EXPECT_NE(out.find("boom"), std::string::npos);
  std::string text = readFile("log/velmora.log");
  EXPECT_NE(text.find("\"error\":\"boom\""), std::string::npos);
}

}  // namespace
