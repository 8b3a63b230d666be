// Triangle mode in simulation, end to end: streams from the local exchange, pricing,
// gating, the journal, and an orderly stop on SIGINT.
#include <gtest/gtest.h>
#include <signal.h>

#include "support/harness.h"
#include "e2e/small_market.h"
#include "e2e/triangle_run.h"

namespace {

using namespace std::chrono_literals;

using e2e::TriangleRun;

// The profitable ticker is pushed only after the local exchange reports the ethusdc@bookTicker
// subscription, so the update is not sent before the bot is listening.
TEST(TriangleMode, SimulatedProfitableTriangleIsJournalledOnceAndNoOrderIsSent) {
  TriangleRun run;
  // LogHas polls velmora.log for up to the default 30 seconds; on failure the whole log is
  // printed.
  ASSERT_TRUE(run.LogHas("Looking for arbitrage opportunities...")) << run.Log();
  ASSERT_TRUE(run.exchange->WaitForStream("ethusdc@bookTicker", e2e::Deadline(30s))) << run.exchange->Streams();
  std::string log = run.Log();
  EXPECT_NE(log.find("Found 2 triangles!"), std::string::npos) << log;
  // A count of exactly one shows that both triangles share a single stream over the three symbols.
  EXPECT_EQ(e2e::Count(log, "Starting websocket stream for 3 symbols."), 1);
  EXPECT_NE(log.find("Account has 10000"), std::string::npos) << "the account check ran";

  // ETH now sells for more USDC than the BTC route costs: the cycle USDC -> BTC -> ETH -> USDC pays.
  ASSERT_TRUE(run.exchange->PushTickers(
      R"([{"symbol":"ETHUSDC","bidPrice":"1600.00000000","bidQty":"100.00000000","askPrice":"1600.10000000","askQty":"100.00000000"}])"));
  // The execution is awaited in the simulated-trades journal, not the main log, since that file is
  // where the journalled record must land.
  ASSERT_TRUE(e2e::WaitForFileContains(run.dir / "log/simulated-trades.log", "Executed triangle [", e2e::Deadline(30s)))
      << run.Log();
  EXPECT_TRUE(run.LogHas("Would execute triangle if in LIVE mode."));

  // A quantity-only change of the same prices is dropped without re-pricing.
  ASSERT_TRUE(run.exchange->PushTickers(
      R"([{"symbol":"ETHUSDC","bidPrice":"1600.00000000","bidQty":"5.00000000","askPrice":"1600.10000000","askQty":"5.00000000"}])"));

  // The interrupt comes after the quantity-only push, and a stop on SIGINT must end with exit code
  // 0.
  run.bot->Signal(SIGINT);
  EXPECT_EQ(run.bot->Wait(e2e::Deadline(30s)), 0);
  log = run.Log();
  // The shutdown messages are searched from the interrupt's position, so they must follow it in
  // the log.
  size_t interrupt = log.find("Received interrupt signal. Closing connections...");
  ASSERT_NE(interrupt, std::string::npos) << log;
  EXPECT_NE(log.find("Bot is shutting down...", interrupt), std::string::npos);
  EXPECT_NE(log.find("See you next time!", interrupt), std::string::npos);

  std::string journal = run.Journal();
  // The run's header record first: its settings, never the key or the secret.
  EXPECT_EQ(journal.find(R"({"level":"info","record":"run_start","version":"velmora )"), 0u) << journal;
  EXPECT_NE(journal.find(R"("mode":"triangle","simulation":true,)"), std::string::npos) << journal;
  // tri-key and tri-secret are the credentials TriangleRun writes to .env and gives the exchange;
  // neither may reach the journal.
  EXPECT_EQ(journal.find("tri-key"), std::string::npos);
  EXPECT_EQ(journal.find("tri-secret"), std::string::npos);
  // Exactly one execution also proves that the later quantity-only update did not trigger a second
  // one.
  EXPECT_EQ(e2e::Count(journal, "\"message\":\"Executed triangle ["), 1) << journal;
  EXPECT_NE(journal.find("\"triangle\":\"["), std::string::npos) << journal;
  EXPECT_NE(journal.find("\"profit\":"), std::string::npos) << journal;
  // Simulation: not one order reached the exchange.
  EXPECT_EQ(run.exchange->Orders(), "[]");
}

// --refuse-streams goes to the local exchange, and the bot must then exit with code 1 on its own
// within 60 seconds.
TEST(TriangleMode, StreamThatCannotOpenEndsTheMode) {
  TriangleRun run({"--refuse-streams"});
  EXPECT_EQ(run.bot->Wait(e2e::Deadline(60s)), 1) << run.Log();
  std::string log = run.Log();
  // The error and the shutdown are searched after the search-loop message, so they come from the
  // failed stream and not from startup.
  size_t tail = log.find("Looking for arbitrage opportunities...");
  ASSERT_NE(tail, std::string::npos) << log;
  EXPECT_NE(log.find("\"level\":\"error\"", tail), std::string::npos) << log;
  EXPECT_NE(log.find("Bot is shutting down...", tail), std::string::npos);
  // No interrupt line means the stop came from the stream failure itself.
  EXPECT_EQ(log.find("Received interrupt signal"), std::string::npos);
}

// The setup is built by hand instead of with TriangleRun because this .env sets WD_ENABLED=True
// and gives no API key or secret.
TEST(TriangleMode, WithdrawalsDisabledStopsBeforeAnyStream) {
  e2e::TempDir dir;
  auto args = e2e::WriteMarket(dir, e2e::TriangleMarket());
  e2e::LocalExchange exchange(args);
  e2e::WriteFile(dir / ".env", "SIMULATION_MODE=true\nTRADING_MODE=triangle\nWD_ENABLED=True\nBASE_ASSETS=USDC,BTC,ETH\n"
                               "BINANCE_API_URL=" + exchange.url() + "\nBINANCE_STREAM_URL=" + exchange.ws_url() + "\n");
  e2e::Process bot(VELMORA_BIN, {}, dir.path(), {{"VELMORA_ROOT", dir.path()}});
  EXPECT_EQ(bot.Wait(e2e::Deadline(60s)), 1) << "the mode ended on its error";
  std::string log = e2e::ReadFile(dir / "log/velmora.log");
  size_t found = log.find("Found 2 triangles!");
  size_t error = log.find("[Binance error] Enable withdrawals for this token to continue with the current action.");
  size_t warn = log.find("Starting on August 25th tokens will be required to have withdrawal permission");
  ASSERT_NE(found, std::string::npos) << log;
  ASSERT_NE(error, std::string::npos);
  ASSERT_NE(warn, std::string::npos);
  // The expected order is: triangles found, then the exchange error, then the warning.
  EXPECT_LT(found, error);
  EXPECT_LT(error, warn);
  // No stream line shows the mode stopped before any stream was opened.
  EXPECT_EQ(log.find("Starting websocket stream"), std::string::npos);
  EXPECT_NE(log.find("Bot is shutting down..."), std::string::npos);
}

}  // namespace
