/*
 * Checks dotenv::Load, which reads a file, parses it and sets each variable that the environment
 * does not already hold. On request it also hands back the parsed entries. The fixture unsets its
 * three test keys before and after each test, so that no value carries over from one test to
 * another.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "dotenv/dotenv.h"

namespace {

namespace fs = std::filesystem;

class LoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("dotenv_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    for (const char* k : kKeys) ::unsetenv(k);
  }
  void TearDown() override {
    for (const char* k : kKeys) ::unsetenv(k);
    fs::remove_all(dir_);
  }
  std::string Write(const std::string& text) {
    std::string path = (dir_ / ".env").string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  static std::string Env(const char* key) {
    const char* v = std::getenv(key);
    // "<unset>" tells an unset variable apart from one set to the empty string, which the
    // DOTENV_T_C check needs.
    return v ? v : "<unset>";
  }

  static constexpr const char* kKeys[] = {"DOTENV_T_A", "DOTENV_T_B", "DOTENV_T_C"};
  fs::path dir_;
};

TEST_F(LoadTest, SetsVariablesAndExistingEnvironmentWins) {
  ::setenv("DOTENV_T_A", "from-env", 1);
  ::setenv("DOTENV_T_C", "", 1);  // set but empty still counts as set
  dotenv::Entries entries;
  // Entries come back in file order with the file's values, whatever the environment kept.
  auto err = dotenv::Load(Write("DOTENV_T_A=from-file\nDOTENV_T_B=b\nDOTENV_T_C=c\n"), &entries);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(Env("DOTENV_T_A"), "from-env");
  EXPECT_EQ(Env("DOTENV_T_B"), "b");
  EXPECT_EQ(Env("DOTENV_T_C"), "");
  // The file's entries as written, those the environment overrode included.
  EXPECT_EQ(entries, (dotenv::Entries{{"DOTENV_T_A", "from-file"}, {"DOTENV_T_B", "b"}, {"DOTENV_T_C", "c"}}));
}

TEST_F(LoadTest, LastDefinitionInFileWins) {
  // A key defined twice is set from its later definition.
  auto err = dotenv::Load(Write("DOTENV_T_A=1\nDOTENV_T_A=2\n"));
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(Env("DOTENV_T_A"), "2");
}

TEST_F(LoadTest, MalformedFileSetsNothing) {
  auto path = Write("DOTENV_T_A=1\nDOTENV_T_B='s3cret\n");
  // The entry placed here beforehand must be cleared by a failed load, not kept.
  dotenv::Entries entries{{"stale", "entry"}};
  auto err = dotenv::Load(path, &entries);
  ASSERT_TRUE(err);
  EXPECT_TRUE(entries.empty());
  // The error starts with the file path, then the line number.
  EXPECT_EQ(err.Text(), path + ": line 2: unterminated single-quoted value");
  EXPECT_EQ(Env("DOTENV_T_A"), "<unset>");
  EXPECT_EQ(Env("DOTENV_T_B"), "<unset>");
}

TEST_F(LoadTest, MissingFileNamesPathAndReason) {
  auto path = (dir_ / "absent.env").string();
  auto err = dotenv::Load(path);
  ASSERT_TRUE(err);
  // Opening failures read "open <path>: <reason>".
  EXPECT_EQ(err.Text(), "open " + path + ": No such file or directory");
}

TEST_F(LoadTest, DirectoryIsUnreadable) {
  auto err = dotenv::Load(dir_.string());
  ASSERT_TRUE(err);
  // A directory gets past opening and fails on reading, so its message starts with "read".
  EXPECT_EQ(err.Text(), "read " + dir_.string() + ": Is a directory");
}

}  // namespace
