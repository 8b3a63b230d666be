/*
 * Exercises the logger's file output: StripANSI and ANSIStripper remove JSON-escaped colour codes,
 * RollingFile rotates, trims and guards a file under log/, and the journal writes trade records
 * with fixed keys. Each RollingFileTest and JournalTest runs in a fresh temporary working
 * directory from TempDirTest, so every relative log/ path lands there. The helpers read results
 * back: readFile for contents, backups for rotated files, isBackupName for their timestamp shape
 * and modeOf for permission bits. Old files are removed apart from the writes themselves, so tests
 * call WaitForCleanup before they list or check old files.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "helpers.h"
#include "logger/ansi.h"
#include "logger/journal.h"
#include "logger/rolling.h"

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  // Reads in binary mode, so line endings and bytes come back exactly as written.
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const fs::path& p, const std::string& text) {
  // Replaces any earlier contents; the temporary stream flushes and closes at the end of the
  // statement.
  std::ofstream(p, std::ios::binary) << text;
}

// Old files of "velmora" in log/, sorted by name (which sorts by time).
std::vector<std::string> backups(const std::string& name = "velmora") {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator("log")) {
    std::string f = e.path().filename().string();
    // rfind at position 0 is a prefix test: it keeps every name starting with name and a dash,
    // including ones such as velmora-notes.log that isBackupName would reject.
    if (f.rfind(name + "-", 0) == 0) out.push_back(f);
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool isBackupName(const std::string& f, const std::string& name) {
  // NAME-YYYY-MM-DDTHH-MM-SS.mmm.log
  const std::string shape = name + "-dddd-dd-ddTdd-dd-dd.ddd.log";
  if (f.size() != shape.size()) return false;
  for (size_t i = 0; i < f.size(); ++i) {
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(f[i])) : f[i] != shape[i]) return false;
  }
  return true;
}

mode_t modeOf(const fs::path& p) {
  struct stat st{};
  stat(p.c_str(), &st);
  // Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits, so results
  // compare directly with octal modes such as 0600.
  return st.st_mode & 07777;
}

TEST(StripANSI, RemovesOnlyEscapedColourSequences) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {R"({"message":"\u001b[32mgreen\u001b[39m\u001b[0m"})", R"({"message":"green"})"},
      {R"("\u001b[m")", R"("")"},
      {R"("\u001b[1;31m")", R"("\u001b[1;31m")"},   // ';' is not part of a removable sequence
      {R"("\u001bm")", R"("\u001bm")"},             // at least one '[' or digit
      {R"("\u001b[0")", R"("\u001b[0")"},           // unterminated
      {R"("\u0001b[0m")", R"("\u0001b[0m")"},
      {R"("\\u001b[0m")", R"("\\u001b[0m")"},       // an escaped backslash, then plain text
      {R"("\\\u001b[0m\n")", R"("\\\n")"},
      {"no escapes at all", "no escapes at all"},
      {"trailing \\", "trailing \\"},
  };
  for (const auto& c : cases) EXPECT_EQ(logger::StripANSI(c.in), c.want) << c.in;
}

TEST(ANSIStripper, ReturnsInputLengthOrTheWrappedError) {
  auto cap = std::make_shared<logtest::CaptureWriter>();
  logger::ANSIStripper s(cap);
  std::string line = "{\"m\":\"\\u001b[31mx\\u001b[39m\"}\n";
  // WriteCount reports the length of the line given, not of the shorter stripped text passed on,
  // so a caller comparing n with its input sees a complete write.
  auto [n, err] = s.WriteCount(line);
  EXPECT_FALSE(err);
  EXPECT_EQ(n, line.size());
  EXPECT_EQ(cap->Lines().at(0), "{\"m\":\"x\"}\n");
  // From here the capture writer fails; the stripper reports 0 bytes and passes the writer's error
  // through unchanged.
  cap->fail = true;
  auto failed = s.WriteCount(line);
  EXPECT_EQ(failed.value, 0u);
  EXPECT_EQ(failed.err.Text(), "disk full");
}

class RollingFileTest : public logtest::TempDirTest {};

TEST_F(RollingFileTest, NewFileIsPrivateAndColoursAreStripped) {
  // umask only removes bits, and 022 never removes group or other read, so a 0600 file means
  // NewRollingFile asked for no group or other access; 0755 on log is what 0777 gives under this
  // mask.
  mode_t old = umask(022);
  auto [w, err] = logger::NewRollingFile("velmora");
  ASSERT_FALSE(err) << err.Text();
  logger::Logger log(w);
  log.Info().Msg("\x1b[32mStarting Grid Trading Mode...\x1b[39m");
  umask(old);
  std::string text = readFile("log/velmora.log");
  EXPECT_NE(text.find("\"message\":\"Starting Grid Trading Mode...\"}\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("u001b"), std::string::npos);
  EXPECT_EQ(modeOf("log/velmora.log"), 0600u);
  EXPECT_EQ(modeOf("log"), 0755u);
}

TEST_F(RollingFileTest, RotatesAndKeepsFiveNewestOldFiles) {
  logger::RollingFile f("log/velmora.log", 100);
  // Two 40-byte lines fit; the third would exceed 100 bytes and starts a new file.
  auto line = [](int i) {
    std::string s = "line " + std::to_string(i) + " ";
    // Pads each line to 39 characters before the newline, so every line is 40 bytes for the small
    // numbers used here.
    return s + std::string(39 - s.size(), 'x') + "\n";
  };
  constexpr int kLines = 16;  // 7 rotations
  for (int i = 0; i < kLines; ++i) ASSERT_FALSE(f.Write(line(i))) << i;
  f.WaitForCleanup();
  auto olds = backups();
  ASSERT_EQ(olds.size(), 5u);
  for (const auto& name : olds) EXPECT_TRUE(isBackupName(name, "velmora")) << name;
  // Newest old files kept, each whole; nothing lost among them.
  for (size_t k = 0; k < olds.size(); ++k) {
    int first = 4 + 2 * static_cast<int>(k);
    EXPECT_EQ(readFile("log/" + olds[k]), line(first) + line(first + 1)) << olds[k];
  }
  EXPECT_EQ(readFile("log/velmora.log"), line(14) + line(15));
}

TEST_F(RollingFileTest, ExistingFileIsAppendedOrRotatedAtFirstWrite) {
  fs::create_directory("log");
  // A 10-byte file already in place: the first RollingFile must append to it rather than truncate
  // it.
  writeFile("log/velmora.log", std::string(10, 'a'));
  {
    // This scope closes the first RollingFile before a second one opens the same path.
    logger::RollingFile f("log/velmora.log", 100);
    ASSERT_FALSE(f.Write(std::string(20, 'b')));
  }
  EXPECT_EQ(readFile("log/velmora.log"), std::string(10, 'a') + std::string(20, 'b'));
  EXPECT_TRUE(backups().empty());

  // 30 bytes + 70 reaches 100: moved aside first, and the new file keeps the old one's mode.
  fs::permissions("log/velmora.log", fs::perms(0640));
  logger::RollingFile f("log/velmora.log", 100);
  ASSERT_FALSE(f.Write(std::string(70, 'c')));
  f.WaitForCleanup();
  auto olds = backups();
  ASSERT_EQ(olds.size(), 1u);
  // The file moved aside holds the 10 a's and 20 b's from before.
  EXPECT_EQ(readFile("log/" + olds[0]).size(), 30u);
  EXPECT_EQ(readFile("log/velmora.log"), std::string(70, 'c'));
  EXPECT_EQ(modeOf("log/velmora.log"), 0640u);
}

TEST_F(RollingFileTest, OverLongLineIsRefused) {
  logger::RollingFile f("log/velmora.log", 100);
  // Exactly the maximum still fits in an empty file; one byte more is refused outright, with no
  // rotation and the file left as it was.
  EXPECT_FALSE(f.Write(std::string(100, 'x')));
  auto err = f.Write(std::string(101, 'y'));
  EXPECT_EQ(err.Text(), "write length 101 exceeds maximum file size 100");
  EXPECT_EQ(readFile("log/velmora.log"), std::string(100, 'x'));
  EXPECT_TRUE(backups().empty());
}

TEST_F(RollingFileTest, OldFilesPastThirtyDaysAreRemovedAtFirstOpen) {
  fs::create_directory("log");
  // Only stale is both shaped like a velmora old file and dated far enough back; recent is dated
  // in the future, otherName belongs to another log name and notABackup lacks the timestamp shape.
  const char* stale = "log/velmora-2020-01-01T00-00-00.000.log";
  const char* recent = "log/velmora-2999-01-01T00-00-00.000.log";
  const char* otherName = "log/simulated-trades-2020-01-01T00-00-00.000.log";
  const char* notABackup = "log/velmora-notes.log";
  for (const char* p : {stale, recent, otherName, notABackup}) writeFile(p, "old\n");
  logger::RollingFile f("log/velmora.log", 1000);
  // The first write opens the file, which is when the clean-up of old files starts.
  ASSERT_FALSE(f.Write("x\n"));
  f.WaitForCleanup();
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(recent));
  EXPECT_TRUE(fs::exists(otherName));
  EXPECT_TRUE(fs::exists(notABackup));
}

TEST_F(RollingFileTest, UnusableLogDirectoryIsAWriteError) {
  struct Case {
    const char* name;
    void (*prepare)();
    const char* wantPrefix;
  } cases[] = {
      {"log is a file", [] { writeFile("log", "not a directory"); }, "error getting log file info: "},
      {"log is a dangling link", [] { fs::create_symlink("/nonexistent-velmora-dir/x", "log"); },
       "can't make directories for new logfile: "},
  };
  // Each case first removes whatever log is, a file or the symlink itself, so no case sees the
  // previous one's setup.
  for (const auto& c : cases) {
    fs::remove("log");
    c.prepare();
    // The problem only shows at the first Write, and the error text begins with a prefix naming
    // the step that failed.
    logger::RollingFile f("log/velmora.log", 100);
    auto err = f.Write("x\n");
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.Text().rfind(c.wantPrefix, 0), 0u) << err.Text();
  }
}

// The file system refuses to let the file grow past `bytes` for the fixture's lifetime: a
// write that crosses the limit is cut short and the next fails, as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // Exceeding RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process; with it
    // ignored, the write that crosses the limit stores what fits and the next one fails with
    // EFBIG.
    oldAction_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lim = old_;
    lim.rlim_cur = bytes;
    // Only the soft limit changes; the whole old pair is kept so the destructor can put it back.
    setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() {
    // The limit is lifted before the signal action returns to its default, so no write can meet
    // the limit with the signal active again.
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldAction_);
  }

 private:
  rlimit old_{};
  void (*oldAction_)(int) = nullptr;
};

TEST_F(RollingFileTest, LineThatDoesNotFitIsDroppedWholeAndTheNextStartsClean) {
  logger::RollingFile f("log/velmora.log", 100);
  // Opening before the limit is set creates the directory and file with room to spare; only the
  // writes below meet the limit.
  ASSERT_FALSE(f.Open());
  const std::string a = "{\"n\":\"aaaaaaaaaa\"}\n";  // 17 bytes
  const std::string b = "{\"n\":\"bbbbbbbbbb\"}\n";
  {
    FileSizeLimit full(40);
    EXPECT_FALSE(f.Write(a));
    EXPECT_FALSE(f.Write(a));
    auto err = f.Write(b);  // 34 + 17 > 40: only part of it could go in
    ASSERT_TRUE(err);
    // The error names the failing write and the file's absolute path.
    EXPECT_EQ(err.Text().rfind("write /", 0), 0u) << err.Text();
    EXPECT_NE(err.Text().find("/log/velmora.log: "), std::string::npos) << err.Text();
    EXPECT_EQ(readFile("log/velmora.log"), a + a) << "the part written was cut off again";
  }
  // Space again: the next line follows the last whole one.
  ASSERT_FALSE(f.Write(b));
  EXPECT_EQ(readFile("log/velmora.log"), a + a + b);

  // Across a rotation: the line that does not fit the new file is dropped whole as well.
  {
    FileSizeLimit full(10);
    ASSERT_TRUE(f.Write(std::string(60, 'c') + "\n"));  // 51 + 61 > 100: rotates, then fails
  }
  ASSERT_FALSE(f.Write(a));
  f.WaitForCleanup();
  // The refused line left nothing in the new file, so it holds only the a written after the limit
  // was lifted.
  EXPECT_EQ(readFile("log/velmora.log"), a);
  auto olds = backups();
  ASSERT_EQ(olds.size(), 1u);
  // The file rotated away before the failed write is kept whole: a, a and b.
  EXPECT_EQ(readFile("log/" + olds[0]), a + a + b);
}

TEST_F(RollingFileTest, ConcurrentWritersNeverInterleave) {
  // With a 2000-byte limit the 1200 short lines pass through several rotations, so the check below
  // also covers lines written around a rotation.
  logger::RollingFile f("log/velmora.log", 2000, 1000);
  constexpr int kThreads = 4, kEach = 300;
  {
    // The jthreads join when the vector leaves this block, so every write has returned before
    // WaitForCleanup.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&f, t] {
        for (int i = 0; i < kEach; ++i) {
          std::string l = "{\"t\":" + std::to_string(t) + ",\"i\":" + std::to_string(i) + "}\n";
          EXPECT_FALSE(f.Write(l));
        }
      });
  }
  f.WaitForCleanup();
  std::set<std::string> seen;
  auto files = backups();
  // The current file is read after the old ones, which backups returns in time order.
  files.push_back("velmora.log");
  for (const auto& name : files) {
    std::istringstream in(readFile("log/" + name));
    for (std::string l; std::getline(in, l);) {
      // A line broken into or joined with another would fail to start with '{' or end with '}'.
      EXPECT_EQ(l.front(), '{');
      EXPECT_EQ(l.back(), '}');
      seen.insert(l);
    }
  }
  // Every thread writes distinct lines, so 1200 distinct lines across the old files and the
  // current one means none was lost.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kEach));
}

class JournalTest : public logtest::TempDirTest {};

std::vector<std::string> linesWithoutTime(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    auto p = l.find(",\"time\":\"");
    // 30 characters is the 9 of ,"time":" plus a 20-character timestamp and its closing quote, as
    // in the example.
    if (p != std::string::npos) l.erase(p, 30);  // ,"time":"2024-01-02T03:04:05Z"
    out.push_back(l);
  }
  return out;
}

TEST_F(JournalTest, RecordsHaveFixedKeysAndNoColours) {
  // Fixed to UTC so that t, from_time_t(1704164645), formats as the 2024-01-02T03:04:05Z shown in
  // the expected records.
  logtest::ScopedTZ tz("UTC");
  auto t = std::chrono::system_clock::from_time_t(1704164645);
  {
    auto [journal, err] = logger::NewSimTradeWriter();
    ASSERT_FALSE(err) << err.Text();
    // The fields appear in the order version, mode, simulation, fee rate, order amount, then the
    // settings map; simulation false is spelled LIVE in the message.
    logger::JournalRunStart(*journal, {"velmora 0.1.0 (commit abc)", "grid", false, 0.001, 15,
                                       {{"GRID_STOP_LOSS", "0.01"}, {"TRADING_QUOTE_ASSETS", "BTC,ETH"}}});
    logger::JournalTriangleExecuted(*journal, "[BTCUSDC -> ETHBTC -> ETHUSDC]", 0.0123);
    logger::JournalGridPositionOpened(*journal, "BTCUSDC", 42000.5, 0.00035, 15);
    // The reason carries colour codes, which the expected record shows removed.
    logger::JournalGridPositionClosed(*journal, "BTCUSDC", 42840.5, 0.00035, 2, 0.294, "\x1b[32mprofit target\x1b[39m");
    // Normal-position records take prices and quantities as strings and keep them quoted, unlike
    // the numeric grid records.
    logger::JournalNormalPositionOpened(*journal, "ETHUSDC", "2500.10", "0.0060", 15, t);
    logger::JournalNormalPositionClosed(*journal, "ETHUSDC", "2500.10", "2475.09", "-1.00", -0.15, "stop loss", t);
  }
  auto lines = linesWithoutTime(readFile("log/simulated-trades.log"));
  std::vector<std::string> want = {
      R"j({"level":"info","record":"run_start","version":"velmora 0.1.0 (commit abc)","mode":"grid","simulation":false,"fee_rate":0.001,"order_amount":15,"settings":{"GRID_STOP_LOSS":"0.01","TRADING_QUOTE_ASSETS":"BTC,ETH"},"message":"Run started: velmora 0.1.0 (commit abc), grid mode, LIVE"})j",
      R"({"level":"info","triangle":"[BTCUSDC -> ETHBTC -> ETHUSDC]","profit":0.0123,"message":"Executed triangle [BTCUSDC -> ETHBTC -> ETHUSDC] for profit 0.0123"})",
      R"({"level":"info","action":"BUY","symbol":"BTCUSDC","price":42000.5,"quantity":0.00035,"amount":15,"message":"Position opened"})",
      R"({"level":"info","action":"SELL","symbol":"BTCUSDC","price":42840.5,"quantity":0.00035,"profit_loss_pct":2,"profit_loss_usdc":0.294,"reason":"profit target","message":"Position closed"})",
      R"({"level":"info","action":"OPEN_POSITION","symbol":"ETHUSDC","entry_price":"2500.10","quantity":"0.0060","usdc_amount":15,"entry_time":"2024-01-02T03:04:05Z","message":"Position opened"})",
      R"({"level":"info","action":"CLOSE_POSITION","symbol":"ETHUSDC","entry_price":"2500.10","closing_price":"2475.09","profit_percentage":"-1.00","profit_amount":-0.15,"reason":"stop loss","closing_time":"2024-01-02T03:04:05Z","message":"Position closed"})",
  };
  EXPECT_EQ(lines, want);
}

}  // namespace
