// Every program answers --help and --version and refuses an unknown option with status 2, and
// none of them does anything else: run in a folder whose .env would trade live against the
// local exchange, they leave no file and send no request that trades.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "support/harness.h"

namespace {

using namespace std::chrono_literals;

struct Program {
  const char* name;
  const char* path;
  const char* inHelp;  // a word the help text must hold
};

const Program kPrograms[] = {
    {"velmora", VELMORA_BIN, "check"},
    {"populator", POPULATOR_BIN, "pairs_<asset>.txt"},
    {"local-exchange", LOCAL_EXCHANGE_BIN, "--port"},
    {"velmora-record", RECORD_BIN, "--out"},
    {"velmora-replay", REPLAY_BIN, "--speed"},
    {"velmora-report", REPORT_BIN, "--log-dir"},
};

std::set<std::string> Files(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
    out.insert(std::filesystem::relative(entry.path(), dir).string());
  return out;
}

TEST(Programs, HelpVersionAndUnknownOptionsStartNothing) {
  e2e::LocalExchange exchange({"--api-key", "live-key", "--api-secret", "live-secret"});
  e2e::TempDir dir, out;
  // Live trading, a key the exchange accepts: a program that started its work here would trade.
  e2e::WriteFile(dir / ".env", "SIMULATION_MODE=false\nTRADING_MODE=grid\nBASE_ASSETS=USDC,BTC\n"
                               "BINANCE_API_KEY=live-key\nBINANCE_SECRET_KEY=live-secret\n"
                               "BINANCE_API_URL=" + exchange.url() + "\n"
                               "BINANCE_STREAM_URL=" + exchange.ws_url() + "\n");
  const std::map<std::string, std::string> env{{"VELMORA_ROOT", dir.path()}};

  struct Call {
    std::vector<std::string> args;
    int status;
  };
  const Call calls[] = {{{"--help"}, 0}, {{"--version"}, 0}, {{"--no-such-option"}, 2}};
  int n = 0;
  for (const Program& p : kPrograms) {
    for (const Call& c : calls) {
      SCOPED_TRACE(std::string(p.name) + " " + c.args[0]);
      const std::string stem = out / std::to_string(n++);
      e2e::Process run(p.path, c.args, dir.path(), env, stem + ".out", stem + ".err");
      ASSERT_EQ(run.Wait(e2e::Deadline(60s)), c.status) << run.Stdout() << run.Stderr();
      if (c.args[0] == "--help") {
        EXPECT_NE(run.Stdout().find(p.inHelp), std::string::npos) << run.Stdout();
      } else if (c.args[0] == "--version") {
        const std::regex line(std::string(p.name) + " " + VELMORA_VERSION +
                              R"( \(commit ([0-9a-f]{7,40}|unknown)\)\n)");
        EXPECT_TRUE(std::regex_match(run.Stdout(), line)) << run.Stdout();
      } else {
        EXPECT_NE(run.Stderr(), "") << "the error is on standard error";
      }
    }
  }
  // Nothing ran: no pair list, no log, no snapshot, no recording; no order reached the exchange.
  EXPECT_EQ(Files(dir.path()), std::set<std::string>{".env"});
  EXPECT_EQ(exchange.Orders(), "[]");
}

TEST(Programs, TheBotStartsOnlyWithoutArguments) {
  e2e::TempDir dir;
  e2e::StandInPopulator(dir.path());
  e2e::WriteFile(dir / ".env", "SIMULATION_MODE=true\nTRADING_MODE=grid\nBINANCE_API_URL=http://127.0.0.1:1\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"check", "now"}, {"--help", "--version"}, {"run"}, {"-h", "x"}}) {
    e2e::Process bot(VELMORA_BIN, args, dir.path(), {{"VELMORA_ROOT", dir.path()}});
    EXPECT_EQ(bot.Wait(e2e::Deadline(30s)), 2) << args[0];
    EXPECT_NE(bot.Stderr().find("nothing was started"), std::string::npos) << bot.Stderr();
    EXPECT_FALSE(std::filesystem::exists(dir / "log")) << args[0];
  }
  // The same folder with no argument: the bot starts (and ends at once on the unreachable exchange).
  e2e::Process bot(VELMORA_BIN, {}, dir.path(), {{"VELMORA_ROOT", dir.path()}});
  EXPECT_EQ(bot.Wait(e2e::Deadline(60s)), 1);
  EXPECT_TRUE(std::filesystem::exists(dir / "log/velmora.log"));
}

}  // namespace
