// The fault switches' one set of names, on the command line and in the admin API.
#include <gtest/gtest.h>

#include "faults.h"
#include "fixture.h"
#include "options.h"

namespace localx {
namespace {

// Each JSON text is applied to fresh default switches. A rejected text must leave the switches
// exactly as they were, even when part of it is valid: drop-streams-after 2 is not kept when
// close-code 1 is refused.
TEST(FaultSwitchesTest, JsonSetsSwitchesOrNothing) {
  struct Case {
    const char* json;
    bool ok;
  } cases[] = {
      {R"({"drop-streams-after":3,"refuse-streams":true,"delay-ms":0})", true},
      {R"({"close-streams":true,"close-code":1008,"close-reason":"Policy violation"})", true},
      {R"({"silent-streams":false,"silent-after":5,"malformed-after":1,"oversize-after":2})", true},
      {R"({"fail-path":"/api/v3/order=500","html-path":"/api/v3/account=200"})", true},
      {R"({"order-fault":"truncate","order-fault-count":2,"clock-skew-ms":-2500})", true},
      {R"({"rate-limit":418,"rate-limit-path":"/api/v3/order","retry-after":30})", true},
      {R"({"empty-book":{"BTCUSDC":"bid","ETHBTC":"both"}})", true},
      {R"({"delay-path":{"/api/v3/ticker/bookTicker":1500,"/api/v3/account":0}})", true},
      {R"({"delay-path":"/api/v3/ticker/bookTicker=-1"})", false},
      {R"({"no-such-switch":1})", false},
      {R"({"delay-ms":-5})", false},
      {R"({"close-code":1006})", false},  // never sent on the wire
      {R"({"close-code":999})", false},
      {R"({"order-fault":"sometimes"})", false},
      {R"({"rate-limit":500})", false},
      {R"({"empty-book":"BTCUSDC=middle"})", false},
      {R"({"fail-path":"/api/v3/order"})", false},
      {R"({"refuse-streams":"maybe"})", false},
      {R"({"drop-streams-after":2,"close-code":1})", false},  // all or nothing
      {R"([1,2])", false},
  };
  for (const Case& c : cases) {
    Faults f;
    // The JSON of the untouched switches is kept to check that a failed apply changed nothing.
    std::string before = FaultsJson(f, 0);
    std::string err = ApplyFaultsJson(c.json, 0, &f);
    EXPECT_EQ(err.empty(), c.ok) << c.json << ": " << err;
    if (!c.ok) {
      EXPECT_EQ(FaultsJson(f, 0), before) << c.json;
    }
  }
  Faults f;
  ASSERT_EQ(ApplyFaultsJson(R"({"close-code":1008,"close-reason":"Policy violation","clock-skew-ms":-2500,)"
                            R"("empty-book":{"BTCUSDC":"bid","ETHBTC":"both"},"fail-path":"/x=503"})",
                            0, &f),
            "");
  EXPECT_EQ(f.close_code, 1008);
  EXPECT_EQ(f.close_reason, "Policy violation");
  EXPECT_EQ(f.clock_skew_ms, -2500);
  // "both" sets the bid and ask bits together.
  EXPECT_EQ(f.empty_book, (std::map<std::string, int>{{"BTCUSDC", kBidSide}, {"ETHBTC", kBidSide | kAskSide}}));
  // An object replaces every entry; a "KEY=VALUE" text changes one.
  ASSERT_EQ(ApplyFaultsJson(R"({"empty-book":{"BNBUSDC":"ask"},"fail-path":"/y=500"})", 0, &f), "");
  EXPECT_EQ(f.empty_book, (std::map<std::string, int>{{"BNBUSDC", kAskSide}}));
  EXPECT_EQ(f.fail_paths, (std::map<std::string, int>{{"/x", 503}, {"/y", 500}}) );
}

TEST(FaultSwitchesTest, AdminSetsAndClears) {
  Exchange ex(localx_test::SmallMarket(), localx_test::Options());
  localx_test::RestCaller rest(ex);
  // The POST answer is the switches' JSON after the change, and the GET that follows must return
  // the same body.
  RestAnswer set = rest.Call("POST", "/admin/faults", R"({"silent-after":4,"order-fault":"reset"})");
  ASSERT_EQ(set.status, 200) << set.body;
  EXPECT_NE(set.body.find(R"("silent-after":4)"), std::string::npos) << set.body;
  EXPECT_EQ(rest.Call("GET", "/admin/faults").body, set.body);
  // A value of the wrong type is answered with 400.
  EXPECT_EQ(rest.Call("POST", "/admin/faults", R"({"silent-after":"x"})").status, 400);
  RestAnswer cleared = rest.Call("POST", "/admin/faults/clear");
  // Clearing returns the JSON of default switches and resets the exchange's order fault.
  EXPECT_EQ(cleared.body, FaultsJson(Faults{}, 0));
  EXPECT_EQ(ex.GetFaults().order_fault, OrderFault::kNone);
}

TEST(FaultSwitchesTest, CommandLineTakesTheSameSwitches) {
  Options o;
  const int64_t before = NowMs();
  // The same names are used as on the command line, either as "--name value" or "--name=value"; a
  // boolean given alone, as in --silent-streams, means true.
  ASSERT_EQ(ParseOptions({"--silent-streams", "--close-code", "1008", "--close-reason", "Policy violation",
                          "--order-fault=reset", "--order-fault-count", "2", "--empty-book", "ETHBTC=ask",
                          "--fail-path", "/api/v3/order=500", "--refuse-streams=false", "--rate-limit", "429",
                          "--retry-after", "5", "--clock-skew-ms", "-3000", "--stream-backlog", "65536"},
                         &o),
            "");
  const int64_t after = NowMs();
  EXPECT_TRUE(o.faults.silent_streams);
  EXPECT_FALSE(o.faults.refuse_streams);
  EXPECT_EQ(o.faults.close_code, 1008);
  EXPECT_EQ(o.faults.close_reason, "Policy violation");
  EXPECT_EQ(o.faults.order_fault, OrderFault::kReset);
  EXPECT_EQ(o.faults.order_fault_count, 2);
  EXPECT_EQ(o.faults.empty_book.at("ETHBTC"), kAskSide);
  EXPECT_EQ(o.faults.fail_paths.at("/api/v3/order"), 500);
  // The limit runs from when the options were read, for its five seconds.
  EXPECT_GE(o.faults.rate_limit_since_ms, before);
  EXPECT_LE(o.faults.rate_limit_since_ms, after);
  EXPECT_EQ(o.faults.RateLimitSecondsLeft(o.faults.rate_limit_since_ms), 5);
  // After 4001 ms, 999 ms remain, and they count as one second left.
  EXPECT_EQ(o.faults.RateLimitSecondsLeft(o.faults.rate_limit_since_ms + 4001), 1);
  EXPECT_EQ(o.faults.RateLimitSecondsLeft(o.faults.rate_limit_since_ms + 5000), 0);
  EXPECT_EQ(o.faults.clock_skew_ms, -3000);
  EXPECT_EQ(o.server.stream_backlog_bytes, 65536u);

  // Each is refused: close code 1005, an unknown order fault, --silent-after with no value, a
  // stream backlog of 10 bytes, and an unknown option.
  for (std::vector<std::string> bad : {std::vector<std::string>{"--close-code", "1005"},
                                       {"--order-fault", "sometimes"},
                                       {"--silent-after"},
                                       {"--stream-backlog", "10"},
                                       {"--no-such-option"}}) {
    Options b;
    EXPECT_NE(ParseOptions(bad, &b), "") << bad[0];
  }
  // A stray argument (perhaps a secret) is refused without being repeated.
  Options b;
  // The third argument has no option in front of it, so it is refused, and the error text must not
  // echo it.
  std::string err = ParseOptions({"--api-key", "k", "s3cr3t-value"}, &b);
  EXPECT_NE(err, "");
  EXPECT_EQ(err.find("s3cr3t"), std::string::npos) << err;
  // The usage text lists every switch.
  std::string usage = Usage();
  // Every switch in the shared list must appear in the usage text under its command-line name.
  for (const FaultSwitch& s : FaultSwitches())
    EXPECT_NE(usage.find(std::string("--") + s.name), std::string::npos) << s.name;
}

}  // namespace
}  // namespace localx
