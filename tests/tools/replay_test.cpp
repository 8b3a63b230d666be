// velmora-replay over a hand-made recording: the bot's own path on the recording's clock.
#include <gtest/gtest.h>

#include "e2e/small_market.h"
#include "support/harness.h"

namespace {

using namespace std::chrono_literals;

constexpr int64_t kT0 = 1704164645'000'000'000;  // 2024-01-02T03:04:05Z

std::string event(const std::string& symbol, const std::string& bid, const std::string& ask, const std::string& qty = "5") {
  return R"({"u":1,"s":")" + symbol + R"(","b":")" + bid + R"(","B":")" + qty + R"(","a":")" + ask + R"(","A":")" + qty +
         "\"}";
}
std::string combined(const std::string& symbol, const std::string& data) {
  std::string lower;
  for (char c : symbol) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return R"({"stream":")" + lower + R"(@bookTicker","data":)" + data + "}";
}
// One recording line; the frame JSON-escaped.
std::string line(int64_t ns, const std::string& frame) {
  std::string escaped;
  for (char c : frame) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return "{\"recv_ns\":" + std::to_string(ns) + ",\"frame\":\"" + escaped + "\"}\n";
}

// The small triangle market, its pair lists, and a .env that asks for live grid mode (the
// replay must ignore both).
struct Recording {
  e2e::TempDir dir;
  std::string rec = dir / "rec";
  Recording() {
    std::filesystem::create_directories(rec);
    auto market = e2e::TriangleMarket();
    e2e::WriteFile(rec + "/exchangeinfo.json", e2e::ExchangeInfoJSON(market));
    e2e::WriteFile(rec + "/bookticker.json", e2e::BookTickerJSON(market));
    for (const char* q : {"usdc", "btc", "eth", "bnb", "doge", "trx", "xrp"}) e2e::WriteFile(rec + "/pairs_" + q + ".txt", "");
    e2e::WriteFile(rec + "/pairs_usdc.txt", "BTCUSDC\nETHUSDC\n");
    e2e::WriteFile(rec + "/pairs_btc.txt", "ETHBTC\n");
    e2e::WriteFile(dir / ".env", "SIMULATION_MODE=false\nTRADING_MODE=grid\nBINANCE_API_KEY=replay-key\n"
                                 "BINANCE_SECRET_KEY=replay-secret\nBINANCE_API_URL=http://127.0.0.1:9\n");
    // ETHUSDC sells above the BTC route: [BTCUSDC -> ETHBTC -> ETHUSDC] pays at every ETHUSDC frame.
    std::string frames;
    frames += line(kT0, combined("ETHUSDC", event("ETHUSDC", "1600.00000000", "1600.10000000")));
    frames += line(kT0 + 6'000'000'000, combined("ETHUSDC", event("ETHUSDC", "1600.01000000", "1600.11000000")));
    frames += line(kT0 + 12'000'000'000, combined("ETHUSDC", event("ETHUSDC", "1600.02000000", "1600.12000000")));
    frames += line(kT0 + 12'500'000'000, combined("ETHUSDC", event("ETHUSDC", "1600.02000000", "1600.12000000", "9")));
    e2e::WriteFile(rec + "/frames-000001.jsonl", frames);
    frames = line(kT0 + 13'000'000'000, event("ETHBTC", "0.05000000", "0.05002000"));  // a single stream's form
    frames += line(kT0 + 13'100'000'000, "not a frame");
    frames += line(kT0 + 13'200'000'000, combined("XRPUSDC", event("XRPUSDC", "0.5", "0.6")));
    frames += "{\"recv_ns\":" + std::to_string(kT0 + 14'000'000'000) + ",\"fra";  // cut
    e2e::WriteFile(rec + "/frames-000002.jsonl", frames);
  }
  e2e::Process Run(const std::string& logDir, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{rec, "--log-dir", logDir};
    args.insert(args.end(), extra.begin(), extra.end());
    return e2e::Process(REPLAY_BIN, args, dir.path(), {{"TZ", "UTC"}}, dir / (logDir + ".out"), dir / (logDir + ".err"));
  }
};

TEST(Replay, RecordingClockDrivesCooldownAndJournalAndRunsAreIdentical) {
  Recording r;
  {
    auto first = r.Run("one");
    ASSERT_EQ(first.Wait(e2e::Deadline(60s)), 0) << first.Stderr() << first.Stdout();
    const std::string out = first.Stdout();
    EXPECT_NE(out.find("Simulation forced on: the replay never sends an order."), std::string::npos) << out;
    EXPECT_NE(out.find("recorded                     2024-01-02 03:04:05 UTC to 2024-01-02 03:04:18 UTC (13.2 s)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("frames                       7 (2 not readable)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("symbols                      3 (2 updated by the frames)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("triangles                    2\n"), std::string::npos) << out;
    // ETHUSDC: both triangles at 0 s, the reverse one at 6 s (the other cools down), both at
    // 12 s (10 s of recording time have passed); ETHBTC at 13 s: the reverse one only.
    EXPECT_NE(out.find("triangle evaluations         6\n"), std::string::npos) << out;
    EXPECT_NE(out.find("opportunities over 0.01      2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("simulated executions         2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("total simulated profit       "), std::string::npos) << out;
  }
  const std::string journal = e2e::ReadFile(r.dir / "one/simulated-trades.log");
  ASSERT_EQ(e2e::Count(journal, "\n"), 2) << journal;
  EXPECT_EQ(e2e::Count(journal, R"("triangle":"[BTCUSDC -> ETHBTC -> ETHUSDC]","profit":)"), 2) << journal;
  EXPECT_NE(journal.find(R"("time":"2024-01-02T03:04:05Z","message":"Executed triangle [BTCUSDC -> ETHBTC -> ETHUSDC] for profit )"),
            std::string::npos)
      << journal;
  EXPECT_NE(journal.find(R"("time":"2024-01-02T03:04:17Z")"), std::string::npos) << journal;

  // The bot's own log lines, on the recording's clock.
  const std::string log = e2e::ReadFile(r.dir / "one/replay.log");
  EXPECT_NE(log.find("Found 2 triangles!"), std::string::npos) << log;
  EXPECT_EQ(e2e::Count(log, "Would execute triangle if in LIVE mode."), 2) << log;
  EXPECT_NE(log.find(R"("time":"2024-01-02T03:04:15Z","message":"Triangle [BTCUSDC -> ETHBTC -> ETHUSDC] has been UNLOCKED.")"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Symbol XRPUSDC not found."), std::string::npos);
  EXPECT_NE(log.find("stream decode: "), std::string::npos);
  EXPECT_EQ(log.find("replay-secret"), std::string::npos);

  // The same recording, the same journal, byte for byte.
  auto second = r.Run("two");
  ASSERT_EQ(second.Wait(e2e::Deadline(60s)), 0) << second.Stderr();
  EXPECT_EQ(e2e::ReadFile(r.dir / "two/simulated-trades.log"), journal);

  // Settings from the command line: no fee makes the reverse cycle pay too.
  auto noFee = r.Run("three", {"--fee-rate", "0"});
  ASSERT_EQ(noFee.Wait(e2e::Deadline(60s)), 0) << noFee.Stderr();
  EXPECT_NE(e2e::ReadFile(r.dir / "three/simulated-trades.log"), journal);
}

TEST(Replay, MissingPartsOfARecordingAreReported) {
  e2e::TempDir dir;
  std::filesystem::create_directories(dir / "rec");
  e2e::WriteFile(dir / "rec/frames-000001.jsonl", "");
  e2e::Process p(REPLAY_BIN, {dir / "rec"}, dir.path());
  EXPECT_EQ(p.Wait(e2e::Deadline(30s)), 1);
  EXPECT_NE(p.Stderr().find("exchangeinfo.json"), std::string::npos) << p.Stderr();

  e2e::Process none(REPLAY_BIN, {dir / "nothing"}, dir.path());
  EXPECT_EQ(none.Wait(e2e::Deadline(30s)), 1);
  EXPECT_NE(none.Stderr().find("no recording at"), std::string::npos) << none.Stderr();

  e2e::Process help(REPLAY_BIN, {"--help"}, dir.path());
  EXPECT_EQ(help.Wait(e2e::Deadline(30s)), 0);
  EXPECT_NE(help.Stdout().find("--speed"), std::string::npos);
}

}  // namespace
