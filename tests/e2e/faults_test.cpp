// Bad input and local faults, end to end: each row runs the real bot (and the populator) against
// the local exchange with one fault and checks that the run gives a clear error, loses nothing
// and never hangs.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "e2e/small_market.h"
#include "support/harness.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kUnshare = "/usr/bin/unshare";

// One run of the bot in a directory of its own.
struct Fault {
  e2e::TempDir dir;
  std::unique_ptr<e2e::LocalExchange> exchange;
  std::unique_ptr<e2e::Process> bot;
  int status = -1;

  std::string Log() const { return e2e::ReadFile(dir / "log/velmora.log"); }
  std::string Out() const { return bot->Stdout(); }
  std::string Err() const { return bot->Stderr(); }

  // .env for simulated triangle mode on the small market; `extra` comes last and wins.
  void WriteEnv(const std::string& extra) {
    e2e::WriteFile(dir / ".env", "SIMULATION_MODE=true\nWD_ENABLED=true\nBASE_ASSETS=USDC,BTC,ETH\n"
                                 "BINANCE_API_KEY=tri-key\nBINANCE_SECRET_KEY=tri-secret\n"
                                 "BINANCE_API_URL=" + exchange->url() + "\n"
                                 "BINANCE_STREAM_URL=" + exchange->ws_url() + "\n" + extra);
  }
  void WritePairLists() {
    e2e::WriteFile(dir / "pairs_usdc.txt", "BTCUSDC\nETHUSDC\n");
    e2e::WriteFile(dir / "pairs_btc.txt", "ETHBTC\n");
  }
  // The local exchange on the small triangle market (with these fault switches), the .env with
  // `extraEnv`, the pair lists, and a populator that leaves them alone unless the real one
  // (built beside the bot) should run.
  void Prepare(const std::string& extraEnv, const std::vector<std::string>& faults = {}, bool realPopulator = false) {
    auto args = e2e::WriteMarket(dir, e2e::TriangleMarket());
    args.insert(args.end(), {"--api-key", "tri-key", "--api-secret", "tri-secret"});
    args.insert(args.end(), faults.begin(), faults.end());
    exchange = std::make_unique<e2e::LocalExchange>(args);
    WriteEnv(extraEnv);
    WritePairLists();
    if (!realPopulator) e2e::StandInPopulator(dir.path());
  }
  // Starts the bot (or `program` with `args`, a wrapper that ends by running the bot).
  void Start(const std::string& program = VELMORA_BIN, const std::vector<std::string>& args = {}) {
    bot = std::make_unique<e2e::Process>(program, args, dir.path(),
                                         std::map<std::string, std::string>{{"VELMORA_ROOT", dir.path()}},
                                         dir / "bot.stdout", dir / "bot.stderr");
  }
  // Waits for the end of a run that stops by itself; a run still going at the deadline is a
  // hang: it is interrupted and the row fails.
  void RunToEnd(e2e::Clock::duration limit = 60s) {
    status = bot->Wait(e2e::Deadline(limit));
    if (status == -1) {
      bot->Signal(SIGINT);
      bot->Wait(e2e::Deadline(10s));
      ADD_FAILURE() << "the run did not end by itself";
    }
  }
};

// Whether this machine lets a test mount a tmpfs in a mount namespace of its own.
bool CanMountTmpfs() {
  static const bool can = [] {
    if (!fs::exists(kUnshare)) return false;
    e2e::TempDir probe;
    e2e::Process p(kUnshare, {"-rm", "sh", "-c", "mount -t tmpfs -o size=4k tmpfs \"$0\"", probe.path()},
                   probe.path());
    return p.Wait(e2e::Deadline(20s)) == 0;
  }();
  return can;
}

// Well-formed UTF-8 (shortest forms, no surrogates, nothing above U+10FFFF).
bool ValidUTF8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    auto b = [&](size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
    unsigned c = b(i);
    size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0) return false;
    uint32_t cp = n == 1 ? c : c & (0x7Fu >> n);
    for (size_t k = 1; k < n; ++k) {
      if ((b(i + k) & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

// Every line a whole JSON object of the logger.
void ExpectWholeLines(const std::string& text) {
  EXPECT_TRUE(text.empty() || text.back() == '\n') << "the last line is complete";
  for (const auto& line : e2e::Lines(text)) {
    EXPECT_EQ(line.rfind("{\"level\":\"", 0), 0u) << line;
    EXPECT_EQ(line.back(), '}') << line;
    EXPECT_EQ(e2e::Count(line, "{\"level\""), 1) << "one event per line: " << line;
  }
}

// ---- The rows ----

// A transient 503 on the exchange information: the populator keeps the lists it had and says
// it failed, so the bot's warning appears.
void PopulatorAnswered503(Fault& f) {
  f.Prepare("TRADING_MODE=triangle\n", {"--fail-path", "/api/v3/exchangeInfo=503"}, true);
  f.Start();
  f.RunToEnd();

  EXPECT_EQ(f.status, 1) << "the symbol rules could not be loaded either";
  EXPECT_NE(f.Err().find("There was an error running the populator. Some pairs might be outdated."),
            std::string::npos)
      << f.Err();
  EXPECT_NE(f.Err().find("exit status 1"), std::string::npos) << f.Err();
  EXPECT_EQ(e2e::ReadFile(f.dir / "pairs_usdc.txt"), "BTCUSDC\nETHUSDC\n");
  EXPECT_EQ(e2e::ReadFile(f.dir / "pairs_btc.txt"), "ETHBTC\n");
  EXPECT_FALSE(fs::exists(f.dir / "pairs_eth.txt")) << "not created by a failed run";
  for (const auto& e : fs::directory_iterator(f.dir.path()))
    EXPECT_NE(e.path().filename().string().rfind(".pairs_", 0), 0u) << "temporary file left: " << e.path();
}

// The disk fills up while the bot starts and space comes back later: no line is cut or
// spliced, the lost lines are reported a few times with their count, and the run goes on.
// The console (debug mode) shows every line meanwhile, which tells the test how far the bot is.
void FullFilesystem(Fault& f) {
  f.Prepare("TRADING_MODE=triangle\nDEBUG_MODE=true\n");
  fs::create_directory(f.dir / "log");
  const bool tmpfs = CanMountTmpfs();

  std::string seed;  // an earlier run's log, filling most of a page
  for (int i = 0; seed.size() < 3800; ++i)
    seed += "{\"level\":\"info\",\"time\":\"2024-01-02T03:04:05Z\",\"message\":\"earlier line " + std::to_string(i) +
            "\"}\n";
  // The bot runs below the wrapper: should a check fail before it has ended, it is killed too.
  struct KillOnFailure {
    pid_t pid = 0;
    ~KillOnFailure() {
      if (pid > 0) ::kill(pid, SIGKILL);
    }
  } running;
  pid_t& pid = running.pid;
  const auto started = e2e::Clock::now();  // no line of the bot can be lost before this
  if (tmpfs) {
    // log/ is a tmpfs of two pages: the seed takes one, a filler the other. The bot's pid goes
    // to bot.pid; its log is copied out before the mount namespace goes away with it.
    e2e::WriteFile(f.dir / "seed.log", seed);
    const char* script =
        "mount -t tmpfs -o size=8k tmpfs log || exit 97\n"
        "cp seed.log log/velmora.log && head -c 4096 /dev/zero > log/filler || exit 98\n"
        "sh -c 'echo $$ > bot.pid; exec \"$0\"' \"$1\"\n"
        "status=$?\n"
        "cp log/velmora.log saved-velmora.log\n"
        "exit $status\n";
    f.Start(kUnshare, {"-rm", "sh", "-c", script, "sh", VELMORA_BIN});
    ASSERT_TRUE(e2e::WaitUntil([&] { return !e2e::ReadFile(f.dir / "bot.pid").empty(); }, e2e::Deadline(30s)))
        << f.Err();
    pid = std::stoi(e2e::ReadFile(f.dir / "bot.pid"));
  } else {
    // No mount allowed here: a log file on which every write fails (nothing to splice then).
    fs::create_symlink("/dev/full", f.dir / "log/velmora.log");
    f.Start();
    pid = f.bot->pid();
  }
  // The mode is up (its signal handling too) while the log file is full.
  ASSERT_TRUE(e2e::WaitUntil([&] { return f.Out().find("Looking for arbitrage opportunities...") != std::string::npos; },
                             e2e::Deadline(30s)))
      << f.Err();
  EXPECT_NE(f.Err().find("could not write event"), std::string::npos) << f.Err();
  if (tmpfs) {  // space comes back
    std::string filler = "/proc/" + std::to_string(pid) + "/root" + (f.dir / "log/filler");
    ASSERT_EQ(::unlink(filler.c_str()), 0) << filler << ": " << std::strerror(errno);
  }
  ::kill(pid, SIGINT);
  f.RunToEnd(30s);
  pid = 0;
  EXPECT_EQ(f.status, 0) << f.Err();
  // Lines were lost for at most this long: for each of the two files on the full disk (the log
  // and the journal, whose run header is lost too), one report at the first loss, at most one
  // more in each second after it, and one at the end for what was still untold.
  const auto lossSeconds = std::chrono::ceil<std::chrono::seconds>(e2e::Clock::now() - started).count();

  const auto reports = [&] {
    std::vector<std::string> out;
    for (const auto& line : e2e::Lines(f.Err()))
      if (line.find("could not write event") != std::string::npos) out.push_back(line);
    return out;
  }();
  ASSERT_FALSE(reports.empty());
  EXPECT_LE(reports.size(), static_cast<size_t>(2 * (2 + lossSeconds))) << "at most one report a second per file";
  for (const auto& r : reports) {
    EXPECT_NE(r.find("No space left on device"), std::string::npos) << r;
    EXPECT_TRUE(r.ends_with(" line lost)") || r.ends_with(" lines lost)")) << r;
  }
  if (!tmpfs) return;
  std::string saved = e2e::ReadFile(f.dir / "saved-velmora.log");
  ASSERT_EQ(saved.rfind(seed, 0), 0u) << "the earlier lines are intact";
  ExpectWholeLines(saved);
  EXPECT_NE(saved.find("See you next time!"), std::string::npos) << "lines are written again once there is space";
}

// log/ cannot be written: the reason on standard error and status 1 before anything is traded.
void UnwritableLogFolder(Fault& f) {
  f.Prepare("TRADING_MODE=triangle\n");
  fs::create_directory(f.dir / "log");
  if (CanMountTmpfs()) {
    f.Start(kUnshare, {"-rm", "sh", "-c", "mount -t tmpfs -o ro,size=4k tmpfs log || exit 97\nexec \"$0\"",
                       VELMORA_BIN});
  } else if (::geteuid() != 0) {
    fs::permissions(f.dir / "log", fs::perms(0555));
    f.Start();
  } else {
    GTEST_SKIP() << "running as root without mount namespaces: log/ cannot be made unwritable";
  }
  f.RunToEnd();
  EXPECT_EQ(f.status, 1);
  EXPECT_NE(f.Err().find("logfile"), std::string::npos) << f.Err();
  EXPECT_EQ(f.Err().find("could not write event"), std::string::npos) << f.Err();
  EXPECT_FALSE(fs::exists(f.dir / "orderbook.csv")) << "stopped before the exchange was asked for anything";
}

// A key pasted with CR LF would add a header of its own to every signed request.
void KeyWithCRLF(Fault& f) {
  f.Prepare("TRADING_MODE=triangle\nBINANCE_API_KEY=\"tri-key\\r\\nX-Injected: 1\"\n");
  f.Start();
  f.RunToEnd();
  EXPECT_EQ(f.status, 1);
  EXPECT_NE(f.Err().find("BINANCE_API_KEY holds a control character (byte 0x0d at position 8)"), std::string::npos)
      << f.Err();
  for (const std::string& text : {f.Err(), f.Out(), f.Log()}) EXPECT_EQ(text.find("X-Injected"), std::string::npos);
  EXPECT_FALSE(fs::exists(f.dir / "orderbook.csv"));
}

// A .env value that is not UTF-8 (Latin-1, say) still gives JSON lines that are valid UTF-8.
void NonUTF8EnvValue(Fault& f) {
  f.Prepare("TRADING_MODE=none\nDEBUG_MODE=true\nSTART_ASSET=\xff\xfe" "BTC\n");
  f.Start();
  f.RunToEnd();
  EXPECT_EQ(f.status, 0);
  std::string log = f.Log();
  EXPECT_NE(log.find("\"START_ASSET\":\"\\ufffd\\ufffdBTC\""), std::string::npos) << log;
  EXPECT_TRUE(ValidUTF8(log));
  ExpectWholeLines(log);
  EXPECT_TRUE(ValidUTF8(f.Out())) << "the console too";
}

// A stray space in the mode runs nothing, as before, but says so with the value in quotes.
void StraySpaceInMode(Fault& f) {
  f.Prepare("TRADING_MODE='triangle '\n");
  f.Start();
  f.RunToEnd();
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(e2e::Count(f.Err(), "TRADING_MODE \\\"triangle \\\" is not triangle, grid or normal"), 1) << f.Err();
  std::string log = f.Log();
  EXPECT_NE(log.find("OrderBook filled with 3 symbols."), std::string::npos) << log;
  EXPECT_NE(log.find("Bot is shutting down..."), std::string::npos);
  EXPECT_EQ(log.find("Starting Triangle"), std::string::npos);
}

// Terminal escape codes in a pair-list line are shown, never acted on.
void EscapeCodesInPairList(Fault& f) {
  f.Prepare("TRADING_MODE=none\n");
  e2e::WriteFile(f.dir / "pairs_usdc.txt", "BTCUSDC\n\x1b]0;owned\x07\x1b[2J\n");
  f.Start();
  f.RunToEnd();
  EXPECT_EQ(f.status, 0);
  EXPECT_NE(f.Out().find("Invalid pair \\x1b]0;owned\\a\\x1b[2J\n"), std::string::npos) << f.Out();
  EXPECT_EQ(f.Out().find('\x1b'), std::string::npos);
}

struct Row {
  const char* name;
  void (*run)(Fault&);
};

const Row kRows[] = {
    {"PopulatorAnswered503", PopulatorAnswered503},
    {"FullFilesystem", FullFilesystem},
    {"UnwritableLogFolder", UnwritableLogFolder},
    {"KeyWithCRLF", KeyWithCRLF},
    {"NonUTF8EnvValue", NonUTF8EnvValue},
    {"StraySpaceInMode", StraySpaceInMode},
    {"EscapeCodesInPairList", EscapeCodesInPairList},
};

class Faults : public ::testing::TestWithParam<Row> {};

TEST_P(Faults, ClearErrorNothingLostNoHang) {
  Fault f;
  GetParam().run(f);
}

INSTANTIATE_TEST_SUITE_P(Rows, Faults, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
