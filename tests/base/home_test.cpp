// The data directory: VELMORA_HOME entered and made absolute, or the working directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/home.h"

namespace {

namespace fs = std::filesystem;

class HomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    before_ = fs::current_path();
    // The directory is named by process ID, and canonical() makes it match current_path() when the
    // temporary directory is reached through a symlink.
    base_ = fs::canonical(fs::temp_directory_path()) / ("home_test_" + std::to_string(::getpid()));
    fs::create_directories(base_ / "data");
    fs::current_path(base_);
  }
  // TearDown removes the variable, restores the previous working directory and deletes the tree,
  // so no test affects the next.
  void TearDown() override {
    ::unsetenv("VELMORA_HOME");
    fs::current_path(before_);
    fs::remove_all(base_);
  }
  fs::path before_, base_;
};

TEST_F(HomeTest, WithoutVelmoraHomeTheWorkingDirectoryIsTheDataDirectory) {
  // An unset variable and an empty one are handled alike. A false Error means success.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    if (value) ::setenv("VELMORA_HOME", value, 1); else ::unsetenv("VELMORA_HOME");
    EXPECT_FALSE(utils::EnterDataDirectory());
    EXPECT_EQ(fs::current_path(), base_);
    EXPECT_EQ(utils::DataDirectory(), base_.string());
    EXPECT_STREQ(utils::DataDirectorySource(), "working directory");
  }
}

TEST_F(HomeTest, ARelativeVelmoraHomeIsEnteredOnceAndMadeAbsoluteForChildren) {
  ::setenv("VELMORA_HOME", "data", 1);
  ASSERT_FALSE(utils::EnterDataDirectory());
  EXPECT_EQ(fs::current_path(), base_ / "data");
  // The relative value is rewritten as an absolute path, so a child process starting in data does
  // not resolve "data" again beneath it.
  EXPECT_EQ(std::string(std::getenv("VELMORA_HOME")), (base_ / "data").string());
  // A child inherits the directory and the variable: entering again stays there.
  ASSERT_FALSE(utils::EnterDataDirectory());
  EXPECT_EQ(fs::current_path(), base_ / "data");
  EXPECT_STREQ(utils::DataDirectorySource(), "VELMORA_HOME");
}

TEST_F(HomeTest, AMissingVelmoraHomeIsAnErrorAndNothingChanges) {
  ::setenv("VELMORA_HOME", "absent", 1);
  utils::Error err = utils::EnterDataDirectory();
  ASSERT_TRUE(err);
  // The error text joins the variable's name, its value and the system message, and both the
  // working directory and the variable stay as they were.
  EXPECT_EQ(err.Text(), "VELMORA_HOME absent: No such file or directory");
  EXPECT_EQ(fs::current_path(), base_);
  EXPECT_STREQ(std::getenv("VELMORA_HOME"), "absent");
}

}  // namespace
