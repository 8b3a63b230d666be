// Stopping never hangs: a pending handshake is cancelled, a second signal ends the process
// at once, a signal during the populator reaches the populator, and one during a start-up
// request ends the run in order. A console nobody reads any more ends nothing.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "e2e/triangle_run.h"
#include "support/harness.h"

namespace {

using namespace std::chrono_literals;
using e2e::TriangleRun;

// A loopback port that takes connections (the kernel completes them) but never answers.
class DeafPort {
 public:
  DeafPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("cannot listen");
    port_ = ntohs(addr.sin_port);
  }
  ~DeafPort() { ::close(fd_); }
  std::string URL() const { return "ws://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(Stopping, InterruptDuringAPendingHandshakeStopsAtOnce) {
  DeafPort deaf;
  TriangleRun run({}, "true", "", deaf.URL());
  ASSERT_TRUE(run.LogHas("Looking for arbitrage opportunities...")) << run.Log();
  ASSERT_TRUE(run.LogHas("Starting websocket stream for 3 symbols."));
  auto signalled = e2e::Clock::now();
  run.bot->Signal(SIGINT);
  // The handshake would be given 45 s from its start; the stop cancels it well before.
  EXPECT_EQ(run.bot->Wait(e2e::Deadline(30s)), 0) << run.Log();
  EXPECT_LT(e2e::Clock::now() - signalled, 30s);
  std::string log = run.Log();
  EXPECT_NE(log.find("Received interrupt signal. Closing connections..."), std::string::npos) << log;
  EXPECT_NE(log.find("Bot is shutting down..."), std::string::npos);
  EXPECT_EQ(log.find("cancelled"), std::string::npos) << "a cancelled open is not an error";
}

// The stop waits for the refresh after a reopen (a REST request the exchange delays by
// 20 s); a second signal ends the process at once.
TEST(Stopping, SecondSignalEndsTheProcessAtOnce) {
  TriangleRun run;
  ASSERT_TRUE(run.LogHas("Looking for arbitrage opportunities...")) << run.Log();
  ASSERT_TRUE(run.exchange->WaitForStream("btcusdc@bookTicker", e2e::Deadline(30s)));
  // The delay is on before the drop: however soon the bot reopens, its refresh is delayed.
  // (Nothing else asks the exchange anything meanwhile.)
  ASSERT_TRUE(run.exchange->SetFaults(R"({"drop-streams-after":1,"delay-ms":20000})"));
  ASSERT_TRUE(run.exchange->PushTickers("[" + e2e::Ticker("BTCUSDC", "30000.50000000", "30001.50000000") + "]"));
  ASSERT_TRUE(run.LogHas("Stream for 3 symbols dropped")) << run.Log();
  ASSERT_TRUE(run.exchange->SetFaults(R"({"drop-streams-after":0})"));
  ASSERT_TRUE(run.LogHas("Stream for 3 symbols reopened")) << run.Log();
  run.bot->Signal(SIGINT);
  ASSERT_TRUE(run.LogHas("Received interrupt signal. Closing connections...")) << run.Log();
  EXPECT_TRUE(run.bot->Running()) << "the first stop waits for the refresh";
  auto second = e2e::Clock::now();
  run.bot->Signal(SIGINT);
  // Well before the refresh's 20 s were over; whatever the time, not by the orderly end.
  EXPECT_EQ(run.bot->Wait(e2e::Deadline(15s)), 0);
  EXPECT_LT(e2e::Clock::now() - second, 15s);
  EXPECT_EQ(run.Log().find("Bot is shutting down..."), std::string::npos) << "ended before the orderly end";
}

// scripts/demo stops the bot with SIGINT to the bot alone: the populator must get it too,
// and the bot must not go on without it or leave it behind.
TEST(Stopping, SignalDuringThePopulatorIsPassedOnAndWaitedFor) {
  e2e::TempDir dir;
  std::filesystem::create_directories(dir / "scripts");
  e2e::WriteFile(dir / "scripts/populator",
                 "#!/bin/sh\n"
                 "trap 'kill $sleeper 2>/dev/null; sleep 1; echo passed-on > populator.ended; exit 3' INT TERM\n"
                 "sleep 30 & sleeper=$!\n"
                 "echo $$ > populator.pid\n"
                 "wait $sleeper\n");
  ::chmod((dir / "scripts/populator").c_str(), 0755);
  e2e::Process bot(VELMORA_BIN, {}, dir.path(), {{"VELMORA_ROOT", dir.path()}});
  ASSERT_TRUE(e2e::WaitUntil([&] { return !e2e::ReadFile(dir / "populator.pid").empty(); }, e2e::Deadline(30s)));
  bot.Signal(SIGINT);
  EXPECT_EQ(bot.Wait(e2e::Deadline(20s)), 0) << bot.Stderr();
  // The populator had ended (it takes a second over it) before the bot did.
  EXPECT_EQ(e2e::ReadFile(dir / "populator.ended"), "passed-on\n");
  std::string err = bot.Stderr();
  EXPECT_NE(err.find("exit status 3"), std::string::npos) << err;
  EXPECT_NE(err.find("Received interrupt signal while the populator ran. Stopping."), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(dir / "log/velmora.log")) << "nothing after the populator ran";
}

// A signal while a start-up request waits on the exchange (the server time, answered only
// after 20 s): the request is cancelled and the run ends at once, with its closing lines and
// the status of a stop.
TEST(Stopping, SignalDuringAStartUpRequestEndsTheRunInOrder) {
  TriangleRun run({"--delay-path", "/api/v3/time=20000"});
  ASSERT_TRUE(run.LogHas("MODE: ")) << run.Log();
  auto signalled = e2e::Clock::now();
  run.bot->Signal(SIGTERM);
  EXPECT_EQ(run.bot->Wait(e2e::Deadline(15s)), 0) << run.Log();
  EXPECT_LT(e2e::Clock::now() - signalled, 15s) << "waited for the request";
  std::string log = run.Log();
  EXPECT_NE(log.find("Received interrupt signal during start-up. Stopping."), std::string::npos) << log;
  EXPECT_LT(log.find("Bot is shutting down..."), log.find("See you next time!")) << log;
  EXPECT_EQ(log.find("OrderBook filled"), std::string::npos) << log;
  EXPECT_EQ(log.find(R"("level":"error")"), std::string::npos) << "a cancelled request is not an error\n" << log;
}

// The console on a pipe whose reader has gone (velmora | head, a dead tee): the console lines
// are dropped and standard error says so at most once a second; the bot trades on, kill -PIPE
// does nothing, and the log file gets every line, the closing ones too.
TEST(Stopping, ConsoleOnAClosedPipeEndsNothing) {
  TriangleRun run({}, "true", "DEBUG_MODE=true\nVERBOSE_LOGGING=true\n", "", e2e::Process::kClosedPipe);
  const auto started = e2e::Clock::now();
  ASSERT_TRUE(run.LogHas("Looking for arbitrage opportunities...")) << run.Log() << run.bot->Stderr();
  ASSERT_TRUE(run.exchange->WaitForStream("btcusdc@bookTicker", e2e::Deadline(30s)));
  run.bot->Signal(SIGPIPE);
  ASSERT_TRUE(run.exchange->PushTickers("[" + e2e::Ticker("BTCUSDC", "30000.50000000", "30001.50000000") + "]"));
  ASSERT_TRUE(run.LogHas("Updated BTCUSDC")) << run.Log() << run.bot->Stderr();
  EXPECT_TRUE(run.bot->Running());
  run.bot->Signal(SIGINT);
  EXPECT_EQ(run.bot->Wait(e2e::Deadline(30s)), 0) << run.bot->Stderr();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(e2e::Clock::now() - started).count();
  std::string log = run.Log();
  EXPECT_NE(log.find("Received interrupt signal. Closing connections..."), std::string::npos) << log;
  EXPECT_NE(log.find("See you next time!"), std::string::npos) << log;
  std::string err = run.bot->Stderr();
  const int reports = e2e::Count(err, "logger: could not write to the console: Broken pipe (");
  EXPECT_GE(reports, 1) << err;
  EXPECT_LE(reports, seconds + 2) << err;  // at most one a second, and the last at the end
}

}  // namespace
