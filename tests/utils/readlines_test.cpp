/*
 * Tests utils::ReadLines and utils::GetRoot. ReadLinesTest gives each run a directory named after
 * the process id, and Write puts a case's bytes into one file there, replacing the previous case's
 * file. ReadLines returns the lines it read together with an error. The cases pin down four rules:
 * how line ends are stripped (a newline, or a carriage return only right before one), that empty
 * and blank lines are kept, and that a line of 65,536 bytes or more, counting its end, is an error
 * that still returns the lines before it. GetRoot is checked to follow VELMORA_ROOT when it is set
 * and not empty, and the working directory otherwise.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "utils/utils.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

class ReadLinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("readlines_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Write(const std::string& content) {
    std::string path = (dir_ / "f.txt").string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  fs::path dir_;
};

TEST_F(ReadLinesTest, SplitsLines) {
  struct Case {
    const char* name;
    std::string content;
    Lines want;
  };
  const std::string longest(65534, 'a');  // 65,535 bytes with its newline
  const Case cases[] = {
      {"empty file", "", {}},
      {"plain", "BTCUSDC\nETHUSDC\n", {"BTCUSDC", "ETHUSDC"}},
      {"last line without newline", "BTCUSDC\nETHUSDC", {"BTCUSDC", "ETHUSDC"}},
      {"windows line ends", "BTCUSDC\r\nETHUSDC\r\n", {"BTCUSDC", "ETHUSDC"}},
      {"carriage return only before newline", "A\rB\n\r\n", {"A\rB", ""}},
      {"empty lines kept", "\n\nX\n\n", {"", "", "X", ""}},
      {"blanks kept", " A \n", {" A "}},
      {"longest line", longest + "\n" + longest, {longest, longest}},
      {"longest line with CRLF", std::string(65533, 'b') + "\r\n", {std::string(65533, 'b')}},
  };
  for (const auto& c : cases) {
    auto [lines, err] = utils::ReadLines(Write(c.content));
    EXPECT_FALSE(err) << c.name << ": " << err.Text();
    EXPECT_EQ(lines, c.want) << c.name;
  }
}

TEST_F(ReadLinesTest, OverLongLineFailsWithLinesSoFar) {
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {
      {"65,536 bytes with newline", "x\n" + std::string(65535, 'a') + "\nz\n"},
      {"65,536 bytes with CRLF", "x\n" + std::string(65534, 'a') + "\r\nz\n"},
      {"last line of 65,536 bytes", "x\n" + std::string(65536, 'a')},
      {"far longer", "x\n" + std::string(300000, 'a') + "\n"},
  };
  for (const auto& c : cases) {
    auto path = Write(c.content);
    auto [lines, err] = utils::ReadLines(path);
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.Text(), "read " + path + ": line too long (65536 bytes or more)") << c.name;
    EXPECT_EQ(lines, Lines{"x"}) << c.name;
  }
}

TEST_F(ReadLinesTest, MissingFileGivesNoLinesAndReason) {
  auto path = (dir_ / "absent.txt").string();
  auto [lines, err] = utils::ReadLines(path);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "open " + path + ": No such file or directory");
  EXPECT_TRUE(lines.empty());
}

TEST_F(ReadLinesTest, UnreadableFileReportsReadError) {
  auto [lines, err] = utils::ReadLines(dir_.string());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "read " + dir_.string() + ": Is a directory");
  EXPECT_TRUE(lines.empty());
}

TEST(GetRoot, DataDirectoryUnlessOverridden) {
  ::unsetenv("VELMORA_ROOT");
  ::unsetenv("VELMORA_HOME");
  const fs::path before = fs::current_path();
  const fs::path dir = fs::temp_directory_path() / ("getroot_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::current_path(dir);
  EXPECT_EQ(fs::path(utils::GetRoot()), fs::canonical(dir)) << "the working directory, where the populator writes";

  ::setenv("VELMORA_ROOT", "", 1);
  EXPECT_EQ(fs::path(utils::GetRoot()), fs::canonical(dir));

  ::setenv("VELMORA_ROOT", "/tmp/elsewhere", 1);
  EXPECT_EQ(utils::GetRoot(), "/tmp/elsewhere");
  ::unsetenv("VELMORA_ROOT");
  fs::current_path(before);
  fs::remove_all(dir);
}

}  // namespace
