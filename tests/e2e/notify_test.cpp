// Notifications of the real bot, received by a small HTTP server of the test on loopback:
// the start, an execution with its profit, a stream down longer than NOTIFY_STREAM_DOWN_S and
// its return, a halt (the exchange's ban) and its end, the stop; never a secret in a payload
// or the log; a receiver that never answers delays no trade and no stop; an address that
// would carry notifications in clear to another machine stops the start.
#include <gtest/gtest.h>
#include <signal.h>

#include "e2e/triangle_run.h"
#include "support/receiver.h"

namespace {

using namespace std::chrono_literals;

const char* kMispricing =
    R"([{"symbol":"ETHUSDC","bidPrice":"1600.00000000","bidQty":"100.00000000","askPrice":"1600.10000000","askQty":"100.00000000"}])";
const std::string kToken = "T0KEN-5ecret";

std::string NotifyEnv(const receiver::Receiver& r, const std::string& more = "") {
  return "NOTIFY_URL=" + r.Url("/hook/" + kToken) + "\nNOTIFY_STREAM_DOWN_S=1\n" + more;
}

void Running(e2e::TriangleRun& run) {
  ASSERT_TRUE(run.LogHas("Looking for arbitrage opportunities...")) << run.Log();
  ASSERT_TRUE(run.exchange->WaitForStream("ethusdc@bookTicker", e2e::Deadline(30s))) << run.exchange->Streams();
}

TEST(Notifications, TheRunsEventsReachTheReceiver) {
  receiver::Receiver r;
  e2e::TriangleRun run({}, "true", NotifyEnv(r));
  ASSERT_TRUE(r.WaitFor("\"event\":\"started\"", e2e::Deadline(30s))) << run.Log();
  Running(run);

  // An execution, with its profit.
  ASSERT_TRUE(run.exchange->PushTickers(kMispricing));
  ASSERT_TRUE(r.WaitFor("\"event\":\"triangle_executed\"", e2e::Deadline(30s))) << r.Bodies() << run.Log();
  EXPECT_EQ(r.Count("\"subject\":\"[BTCUSDC -> ETHBTC -> ETHUSDC]\",\"text\":\"Triangle [BTCUSDC -> ETHBTC -> "
                    "ETHUSDC] executed in simulation: profit +"),
            1)
      << r.Bodies();

  // The stream dropped and kept from reopening; once it reopens, the refresh of its prices
  // meets the exchange's ban (HTTP 418): nothing is sent for the seconds left, so the stream
  // stays down past NOTIFY_STREAM_DOWN_S, and the halt ends on its own.
  ASSERT_TRUE(run.exchange->SetFaults(R"({"close-streams":true,"refuse-streams":true,"rate-limit":418,)"
                                      R"("rate-limit-path":"/api/v3/ticker/bookTicker","retry-after":8})"));
  ASSERT_TRUE(run.LogHas("Stream for 3 symbols dropped")) << run.Log();
  ASSERT_TRUE(run.exchange->SetFaults(R"({"close-streams":false,"refuse-streams":false})"));
  ASSERT_TRUE(run.LogHas("has banned this address (HTTP 418)", 60s)) << run.Log();
  ASSERT_TRUE(r.WaitFor("\"event\":\"stream_down\"", e2e::Deadline(30s))) << r.Bodies();
  ASSERT_TRUE(r.WaitFor("\"event\":\"halt\"", e2e::Deadline(30s))) << r.Bodies();
  EXPECT_EQ(r.Count("\"subject\":\"all requests\""), 1) << r.Bodies();
  ASSERT_TRUE(r.WaitFor("\"event\":\"halt_end\"", e2e::Deadline(60s))) << r.Bodies();
  ASSERT_TRUE(run.exchange->ClearFaults());
  ASSERT_TRUE(r.WaitFor("\"event\":\"stream_up\"", e2e::Deadline(90s))) << r.Bodies() << run.Log();
  EXPECT_EQ(r.Count("\"subject\":\"stream 1 (3 symbols)\""), 2) << r.Bodies();

  run.bot->Signal(SIGINT);
  EXPECT_EQ(run.bot->Wait(e2e::Deadline(30s)), 0) << run.Log();
  EXPECT_EQ(r.Count("\"event\":\"stopped\""), 1) << "sent before the bot ended: " << r.Bodies();
  EXPECT_EQ(r.Count("Stopped. Run summary: ran "), 1) << r.Bodies();
  const std::string log = run.Log();
  EXPECT_NE(log.find("Run summary: ran "), std::string::npos) << log;
  EXPECT_NE(log.find(", 1 executions, realised profit +"), std::string::npos) << log;

  // Every request a JSON POST to the address; never the key, the secret or the token.
  for (const auto& req : r.Requests()) {
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/hook/" + kToken);
    EXPECT_NE(req.headers.find("Content-Type: application/json"), std::string::npos);
    for (const std::string& secret : {std::string("tri-key"), std::string("tri-secret"), kToken})
      EXPECT_EQ(req.body.find(secret), std::string::npos) << secret << " in " << req.body;
  }
  EXPECT_EQ(log.find(kToken), std::string::npos) << "the log shows the address's token";
  EXPECT_NE(log.find("Notifications go to http://127.0.0.1 (json)"), std::string::npos) << log;
  EXPECT_EQ(run.bot->Stdout().find(kToken), std::string::npos);
  EXPECT_EQ(run.bot->Stderr().find(kToken), std::string::npos);
}

TEST(Notifications, AReceiverThatNeverAnswersDelaysNoTradeAndNoStop) {
  receiver::Receiver r(0);
  e2e::TriangleRun run({}, "true", NotifyEnv(r));
  Running(run);
  ASSERT_TRUE(r.WaitFor("\"event\":\"started\"", e2e::Deadline(30s)));  // held, never answered
  ASSERT_TRUE(run.exchange->PushTickers(kMispricing));
  ASSERT_TRUE(e2e::WaitForFileContains(run.dir / "log/simulated-trades.log", "Executed triangle [",
                                       e2e::Deadline(30s)))
      << run.Log();
  run.bot->Signal(SIGINT);
  EXPECT_EQ(run.bot->Wait(e2e::Deadline(60s)), 0) << run.Log();
  const std::string log = run.Log();
  EXPECT_NE(log.find("Run summary: ran "), std::string::npos) << log;
  EXPECT_NE(log.find("Notifications to http://127.0.0.1: 0 sent"), std::string::npos) << log;
  EXPECT_EQ(log.find(kToken), std::string::npos);
}

TEST(Notifications, AnAddressInClearToAnotherMachineStopsTheStart) {
  e2e::TempDir dir;
  e2e::StandInPopulator(dir.path());
  e2e::WriteFile(dir / ".env", "SIMULATION_MODE=true\nTRADING_MODE=triangle\nBINANCE_API_URL=http://127.0.0.1:9\n"
                               "NOTIFY_URL=http://hooks.example/hook/" + kToken + "\n");
  e2e::Process bot(VELMORA_BIN, {}, dir.path(), {{"VELMORA_ROOT", dir.path()}});
  EXPECT_EQ(bot.Wait(e2e::Deadline(60s)), 1);
  EXPECT_NE(bot.Stderr().find("NOTIFY_URL http://hooks.example is http:// to a host that is not a loopback address"),
            std::string::npos)
      << bot.Stderr();
  EXPECT_EQ(bot.Stderr().find(kToken), std::string::npos);
  EXPECT_EQ(e2e::ReadFile(dir / "log/velmora.log").find(kToken), std::string::npos);
}

}  // namespace
