// The demo's setting, shortened: triangle mode in simulation over the whole
// shipped snapshot (USDT renamed to USDC) with a generated market that now and
// then opens a triangle. Symbols the snapshot lists without a price are priced
// or left out by the local exchange, so no evaluation ends in an error line.
#include <gtest/gtest.h>
#include <signal.h>

#include "support/harness.h"

namespace {

using namespace std::chrono_literals;

TEST(Demo, TheLogHasNoErrorLineOverAGeneratedMarket) {
  e2e::TempDir dir;
  e2e::LocalExchange exchange({"--exchange-info", e2e::DataFile("exchangeinfo.json"), "--book-ticker",
                               e2e::DataFile("bookticker.json"), "--rename-usdt-to-usdc", "--generate-rate", "50",
                               "--inject-rate", "2", "--seed", "1", "--api-key", "demo-key", "--api-secret",
                               "demo-secret"});
  e2e::WriteFile(dir / ".env",
                 "SIMULATION_MODE=true\nTRADING_MODE=triangle\nDEBUG_MODE=true\nWD_ENABLED=true\n"
                 "BASE_ASSETS=USDC,BTC,ETH,BNB,DOGE,TRX,XRP\nSTART_ASSET=USDC\n"
                 "BINANCE_API_KEY=demo-key\nBINANCE_SECRET_KEY=demo-secret\n"
                 "BINANCE_API_URL=" + exchange.url() + "\nBINANCE_STREAM_URL=" + exchange.ws_url() + "\n");
  // The bot runs the populator built beside it, as the demo does.
  e2e::Process bot(VELMORA_BIN, {}, dir.path(), {{"VELMORA_ROOT", dir.path()}});
  const std::string log_path = dir / "log/velmora.log";
  ASSERT_TRUE(e2e::WaitForFileContains(log_path, "Looking for arbitrage opportunities...", e2e::Deadline(60s)))
      << e2e::ReadFile(log_path) << bot.Stderr();
  // Run until the generated market has opened triangles three times and each was taken.
  EXPECT_TRUE(e2e::WaitUntil(
      [&] { return e2e::Count(e2e::ReadFile(dir / "log/simulated-trades.log"), "Executed triangle [") >= 3; },
      e2e::Deadline(60s)))
      << e2e::ReadFile(log_path);
  bot.Signal(SIGINT);
  EXPECT_EQ(bot.Wait(e2e::Deadline(30s)), 0);

  std::string log = e2e::ReadFile(log_path);
  EXPECT_NE(log.find("Received interrupt signal."), std::string::npos) << log;
  size_t error = log.find("\"level\":\"error\"");
  EXPECT_EQ(error, std::string::npos) << log.substr(log.rfind('\n', error) + 1, 400);
  EXPECT_EQ(bot.Stderr().find("\"level\":\"error\""), std::string::npos) << bot.Stderr();
  EXPECT_EQ(exchange.Orders(), "[]");
}

// scripts/demo itself (as `make demo` runs it, here without a terminal): an interrupt stops the
// bot and the exchange, prints one summary line and ends with status 0.
TEST(Demo, TheScriptEndsWithStatusZeroAndASummaryOnInterrupt) {
  e2e::TempDir dir;
  const std::string script = std::string(VELMORA_DATA_DIR) + "/../scripts/demo";
  e2e::Process demo(script, {}, dir.path(), {{"BUILD", VELMORA_BUILD_DIR}, {"DEMO_DIR", dir / "run"}},
                    dir / "demo.out", dir / "demo.err");
  const bool running = e2e::WaitForFileContains(dir / "run/log/velmora.log", "Looking for arbitrage opportunities...",
                                                e2e::Deadline(120s));
  // Interrupted whatever happened: the script stops the programs it started in sessions of their own.
  demo.Signal(SIGINT);
  EXPECT_EQ(demo.Wait(e2e::Deadline(60s)), 0) << demo.Stdout() << demo.Stderr();
  ASSERT_TRUE(running) << demo.Stdout() << demo.Stderr();
  const auto lines = e2e::Lines(demo.Stdout());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("demo: stopped after ", 0), 0u) << demo.Stdout();
  EXPECT_NE(lines.back().find("simulated triangle executions"), std::string::npos) << demo.Stdout();
  EXPECT_NE(e2e::ReadFile(dir / "run/log/velmora.log").find("Received interrupt signal."), std::string::npos);
  EXPECT_NE(e2e::ReadFile(dir / "run/local-exchange.log").find("local-exchange: stopped"), std::string::npos);
}

}  // namespace
