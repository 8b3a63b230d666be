// The pair-list files of one populator run: a list that is a symbolic link is written through
// the link, which stays.
#include "lists.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

// A directory of its own, the working directory for the test's lifetime (lists are named
// relative to it, as the populator names them).
class ListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velmora-lists-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  fs::path dir_, old_;
};

TEST_F(ListsTest, AListThatIsALinkIsWrittenThroughIt) {
  struct Case {
    std::string name;
    std::string link;    // what pairs_usdc.txt links to ("" for a plain file)
    fs::path written;    // the file that must hold the new list
  };
  fs::create_directories("shared/lists");
  fs::create_directories("elsewhere");
  const Case cases[] = {
      {"plain file", "", "pairs_usdc.txt"},
      {"relative link", "shared/lists/usdc.txt", "shared/lists/usdc.txt"},
      {"absolute link", (dir_ / "elsewhere/usdc.txt").string(), "elsewhere/usdc.txt"},
      // A link to a link: followed to the end, both links stay.
      {"link to a link", "hop.txt", "shared/lists/final.txt"},
      // A link whose file does not exist yet: the file is made where it points.
      {"dangling link", "shared/lists/new.txt", "shared/lists/new.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove("pairs_usdc.txt");
    fs::remove("hop.txt");
    if (c.name == "link to a link") fs::create_symlink("shared/lists/final.txt", "hop.txt");
    if (!c.link.empty()) {
      if (c.name != "dangling link") write(c.written, "OLDUSDC\n");
      ::chmod(c.written.c_str(), 0640);
      fs::create_symlink(c.link, "pairs_usdc.txt");
    } else {
      write("pairs_usdc.txt", "OLDUSDC\n");
    }
    {
      populator::PairLists lists;
      auto [list, err] = lists.Open("pairs_usdc.txt");
      ASSERT_FALSE(err) << err.Text();
      lists.Add(list, "BTCUSDC");
      lists.Add(list, "ETHUSDC");
      ASSERT_FALSE(lists.Commit());
    }
    EXPECT_EQ(fs::is_symlink(fs::symlink_status("pairs_usdc.txt")), !c.link.empty()) << "the link stays";
    if (!c.link.empty()) EXPECT_EQ(fs::read_symlink("pairs_usdc.txt"), fs::path(c.link));
    EXPECT_EQ(read(c.written), "BTCUSDC\nETHUSDC\n");
    EXPECT_EQ(read("pairs_usdc.txt"), "BTCUSDC\nETHUSDC\n");
    if (!c.link.empty() && c.name != "dangling link")
      EXPECT_EQ(fs::status(c.written).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
          << "the mode of the file replaced";
    // No temporary file is left beside either.
    for (const auto& dir : {fs::path("."), c.written.parent_path()})
      for (const auto& e : fs::directory_iterator(dir.empty() ? fs::path(".") : dir))
        EXPECT_NE(e.path().filename().string().rfind(".", 0), 0u) << e.path();
  }
}

}  // namespace
