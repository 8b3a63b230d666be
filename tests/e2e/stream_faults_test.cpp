// Streams that heal, end to end: the real bot in triangle mode (simulation) against the
// local exchange, whose streams are closed or go silent mid-run.
#include <gtest/gtest.h>
#include <signal.h>

#include "e2e/triangle_run.h"
#include "support/harness.h"

namespace {

using namespace std::chrono_literals;
using e2e::TriangleRun;

// ETH sells for more USDC than the BTC route costs: the cycle USDC -> BTC -> ETH -> USDC pays.
const char* const kMispricing =
    R"([{"symbol":"ETHUSDC","bidPrice":"1600.00000000","bidQty":"100.00000000","askPrice":"1600.10000000","askQty":"100.00000000"}])";
// A small move that opens nothing.
const char* const kSmallMove =
    R"([{"symbol":"BTCUSDC","bidPrice":"30000.50000000","bidQty":"1.00000000","askPrice":"30001.50000000","askQty":"1.00000000"}])";

bool Started(TriangleRun& run) {
  return run.LogHas("Looking for arbitrage opportunities...") &&
         run.exchange->WaitForStream("ethusdc@bookTicker", e2e::Deadline(30s));
}

// After a reopen and the refresh, a later mispricing is still traded, once, and no order
// reaches the exchange (simulation); the bot then stops in order.
void ExpectTradesAfterTheRefresh(TriangleRun& run) {
  ASSERT_TRUE(run.LogHas("Prices of 3 symbols refreshed; trading on them resumed.")) << run.Log();
  ASSERT_TRUE(run.exchange->WaitForStream("ethusdc@bookTicker", e2e::Deadline(30s)));
  ASSERT_TRUE(run.exchange->PushTickers(kMispricing));
  ASSERT_TRUE(e2e::WaitForFileContains(run.dir / "log/simulated-trades.log", "Executed triangle [",
                                       e2e::Deadline(30s)))
      << run.Log();
  run.bot->Signal(SIGINT);
  EXPECT_EQ(run.bot->Wait(e2e::Deadline(30s)), 0);
  EXPECT_EQ(e2e::Count(run.Journal(), "\"message\":\"Executed triangle ["), 1) << run.Journal();
  EXPECT_EQ(run.exchange->Orders(), "[]");
  EXPECT_NE(run.Log().find("Bot is shutting down..."), std::string::npos);
}

TEST(StreamFaults, ClosedStreamIsReopenedRefreshedAndTradesAgain) {
  TriangleRun run;
  ASSERT_TRUE(Started(run)) << run.Log();
  // The exchange closes every connection with a code and reason of its own, and refuses new
  // ones for a while: the reopen is retried after a backoff.
  ASSERT_TRUE(run.exchange->SetFaults(
      R"({"close-code":1008,"close-reason":"too many requests","refuse-streams":true,"close-streams":true})"));
  ASSERT_TRUE(run.LogHas("Stream for 3 symbols dropped: stream closed by the exchange: 1008 too many requests. "
                         "Reopening it"))
      << run.Log();
  ASSERT_TRUE(run.LogHas("Stream for 3 symbols could not be reopened: ")) << run.Log();
  ASSERT_TRUE(run.exchange->ClearFaults());
  ASSERT_TRUE(run.LogHas("Stream for 3 symbols reopened after: stream closed by the exchange: 1008 too many requests",
                         60s))
      << run.Log();
  ExpectTradesAfterTheRefresh(run);
  std::string log = run.Log();
  EXPECT_EQ(log.find("gracefully closed"), std::string::npos);
  // The drop is the read error at error level, then the warning that it is reopened; the failed
  // attempt is a warning, the reopen and the refresh info.
  EXPECT_EQ(e2e::Count(log, R"("level":"error")"), 1) << log;
  const size_t error = log.find(R"("error":"stream closed by the exchange: 1008 too many requests")");
  ASSERT_NE(error, std::string::npos) << log;
  EXPECT_LT(error, log.find("Stream for 3 symbols dropped: ")) << log;
}

// The exchange stops sending and stops answering pings: the keep-alive ping notices,
// the connection is closed and reopened, well within a minute.
TEST(StreamFaults, SilentStreamIsDetectedAndReopenedWithinAMinute) {
  TriangleRun run({}, "true", "STREAM_PING_TIMEOUT=2\n");
  ASSERT_TRUE(Started(run)) << run.Log();
  auto silentSince = e2e::Clock::now();
  // New connections are refused meanwhile: however soon the bot tries again, it never reopens
  // onto a stream that is still silent, only once both switches are off.
  ASSERT_TRUE(run.exchange->SetFaults(R"({"silent-streams":true,"refuse-streams":true})"));
  ASSERT_TRUE(run.LogHas("dropped: stream silent: no answer to a keep-alive ping within 2 s", 60s)) << run.Log();
  ASSERT_TRUE(run.exchange->ClearFaults());
  ASSERT_TRUE(run.LogHas("Stream for 3 symbols reopened after: stream silent", 60s)) << run.Log();
  EXPECT_LT(e2e::Clock::now() - silentSince, 60s);
  ExpectTradesAfterTheRefresh(run);
}

// With STREAM_RECONNECT=false a dropped stream stays closed, as before: the read error is
// logged and the mode goes on running.
TEST(StreamFaults, WithoutReconnectionADroppedStreamStaysClosed) {
  TriangleRun run({"--drop-streams-after", "1"}, "true", "STREAM_RECONNECT=false\n");
  ASSERT_TRUE(Started(run)) << run.Log();
  ASSERT_TRUE(run.exchange->PushTickers(kSmallMove));
  ASSERT_TRUE(run.LogHas("Stream for 3 symbols stays closed (STREAM_RECONNECT=false); no trades on its symbols."))
      << run.Log();
  // The worker has finished: nothing can reopen it any more.
  EXPECT_EQ(run.exchange->Streams().find("btcusdc"), std::string::npos);
  std::string log = run.Log();
  EXPECT_NE(log.find(R"("error":"stream closed by the exchange: 1001")"), std::string::npos) << log;
  EXPECT_EQ(log.find("reopened"), std::string::npos);
  EXPECT_TRUE(run.bot->Running());
  run.bot->Signal(SIGTERM);
  EXPECT_EQ(run.bot->Wait(e2e::Deadline(30s)), 0);
  EXPECT_NE(run.Log().find("Received interrupt signal. Closing connections..."), std::string::npos);
}

}  // namespace
