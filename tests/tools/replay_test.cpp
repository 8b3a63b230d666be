// velmora-replay over a hand-made recording: the bot's own path on the recording's clock.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <filesystem>
#include <sstream>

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
    EXPECT_NE(out.find("frames                       7 (0 lines not readable, 1 not decodable)\n"), std::string::npos)
        << out;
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
  ASSERT_EQ(e2e::Count(journal, "\n"), 3) << journal;
  // The header first, at the first frame's time: the replay's settings, no secret of the .env.
  EXPECT_EQ(journal.find(R"({"level":"info","record":"run_start","version":"velmora-replay )"), 0u) << journal;
  EXPECT_NE(journal.find(R"("mode":"triangle","simulation":true,"fee_rate":0.001,"order_amount":15,"settings":{"SIMULATION_FILLS":"instant","SIMULATION_LATENCY_MS":"50","GRID_)"),
            std::string::npos)
      << journal;
  EXPECT_LT(journal.find(R"("time":"2024-01-02T03:04:05Z","message":"Run started: velmora-replay )"), journal.find('\n'))
      << journal;
  EXPECT_EQ(journal.find("replay-secret"), std::string::npos);
  EXPECT_EQ(journal.find("replay-key"), std::string::npos);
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

// The run begins when the recorder began (recording.json), as a live bot's does when its streams
// open; without a usable start (none, unreadable, later than the first frame) at the first frame.
TEST(Replay, TheRunBeginsWhenTheRecorderBegan) {
  const struct {
    const char* what;
    std::string json;  // empty: no recording.json
    const char* begins;
  } cases[] = {
      {"recorder's start", R"({"start_ns":)" + std::to_string(kT0 - 3'000'000'000) + "}", "2024-01-02T03:04:02Z"},
      {"no recording.json", "", "2024-01-02T03:04:05Z"},
      {"not JSON", "{start", "2024-01-02T03:04:05Z"},
      {"after the first frame", R"({"start_ns":)" + std::to_string(kT0 + 1'000'000'000) + "}", "2024-01-02T03:04:05Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Recording r;
    if (!c.json.empty()) e2e::WriteFile(r.rec + "/recording.json", c.json);
    auto p = r.Run("log");
    ASSERT_EQ(p.Wait(e2e::Deadline(60s)), 0) << p.Stderr();
    const std::string journal = e2e::ReadFile(r.dir / "log/simulated-trades.log");
    const std::string header = journal.substr(0, journal.find('\n'));
    EXPECT_NE(header.find(std::string(R"("time":")") + c.begins + R"(","message":"Run started)"), std::string::npos)
        << header;
  }
}

// The capture shipped in data/: combined-stream frames, with receive times (.recv.tsv) and
// without (.jsonl), given as a file or as the directory (which picks the one with times).
TEST(Replay, ShippedCaptureIsReplayedWhole) {
  struct Case {
    std::string path;
    bool timed;
  } cases[] = {
      {e2e::DataFile("bookticker-stream.recv.tsv"), true},
      {e2e::DataFile("bookticker-stream.jsonl"), false},
      {std::filesystem::path(e2e::DataFile("bookticker.json")).parent_path().string(), true},
  };
  for (const auto& c : cases) {
    e2e::TempDir dir;
    e2e::Process p(REPLAY_BIN, {c.path, "--log-dir", dir / "log"}, dir.path(), {{"VELMORA_ROOT", dir.path()}});
    ASSERT_EQ(p.Wait(e2e::Deadline(120s)), 0) << c.path << "\n" << p.Stderr() << p.Stdout();
    const std::string out = p.Stdout();
    EXPECT_NE(out.find("frames                       6474 (0 lines not readable, 0 not decodable)\n"), std::string::npos)
        << c.path << "\n" << out;
    EXPECT_EQ(out.find("receive times                none for 6474 frames: set 10 ms apart\n") != std::string::npos,
              !c.timed)
        << c.path << "\n" << out;
    if (c.timed) {
      // The first and last receive times of the capture (four sessions, April to October 2021).
      EXPECT_NE(out.find("recorded                     2021-04-05 18:33:23 UTC to 2021-10-12 "), std::string::npos)
          << out;
    }
  }
}

// A recording that cannot be read whole is an error unless --allow-damaged: a cut gzip file,
// a cut last line of a plain one.
TEST(Replay, DamagedRecordingIsAnErrorUnlessAllowed) {
  Recording r;
  std::string frames;
  for (int i = 0; i < 200; ++i)
    frames += line(kT0 + int64_t{i} * 1'000'000'000, combined("ETHUSDC", event("ETHUSDC", "1600.00000000", "1600.10000000")));
  // A gzip recording cut short of its end.
  const std::string gz = r.rec + "/frames-000003.jsonl.gz";
  gzFile out = gzopen(gz.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(gzwrite(out, frames.data(), static_cast<unsigned>(frames.size())), static_cast<int>(frames.size()));
  ASSERT_EQ(gzclose(out), Z_OK);
  std::filesystem::resize_file(gz, std::filesystem::file_size(gz) * 2 / 3);
  // A plain one whose last line was cut by a killed recorder.
  const std::string plain = r.rec + "/cut.jsonl";
  e2e::WriteFile(plain, frames + "{\"recv_ns\":" + std::to_string(kT0 + 300'000'000'000) + ",\"fra");

  for (const std::string& path : {gz, plain}) {
    std::vector<std::string> args{path, "--log-dir", r.dir / "strict", "--exchange-info", r.rec + "/exchangeinfo.json",
                                  "--book-ticker", r.rec + "/bookticker.json"};
    e2e::Process strict(REPLAY_BIN, args, r.dir.path());
    EXPECT_EQ(strict.Wait(e2e::Deadline(60s)), 1) << path << "\n" << strict.Stdout();
    EXPECT_NE(strict.Stderr().find("the recording cannot be read whole: " + path), std::string::npos) << strict.Stderr();
    EXPECT_NE(strict.Stderr().find("--allow-damaged"), std::string::npos) << strict.Stderr();

    args[2] = r.dir / "allowed";
    args.push_back("--allow-damaged");
    e2e::Process allowed(REPLAY_BIN, args, r.dir.path());
    EXPECT_EQ(allowed.Wait(e2e::Deadline(60s)), 0) << path << "\n" << allowed.Stderr();
    EXPECT_NE(allowed.Stdout().find("(1 line not readable, 0 not decodable)"), std::string::npos) << allowed.Stdout();
    EXPECT_EQ(allowed.Stdout().find("frames                       0 "), std::string::npos) << allowed.Stdout();
  }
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

// A mispricing that lives 10 ms and one that lives 2 s. Instant fills trade both at the decision's
// prices; realistic fills at 50 ms fill the last leg 150 ms after the decision, when the short one
// is gone: it realises a loss, the long one what it was decided on. The report reads both figures.
TEST(Replay, RealisticFillsShowWhatAShortMispricingRealises) {
  Recording r;
  const std::string normal = combined("ETHUSDC", event("ETHUSDC", "1500.00000000", "1500.10000000"));
  const std::string rich = combined("ETHUSDC", event("ETHUSDC", "1600.00000000", "1600.10000000"));
  std::string frames = line(kT0, normal);
  frames += line(kT0 + 1'000'000'000, rich);  // short: gone 10 ms later
  frames += line(kT0 + 1'010'000'000, normal);
  frames += line(kT0 + 20'000'000'000, rich);  // long: 2 s
  frames += line(kT0 + 22'000'000'000, normal);
  e2e::WriteFile(r.rec + "/frames-000001.jsonl", frames);
  std::filesystem::remove(r.rec + "/frames-000002.jsonl");

  struct Record {
    double expected, realised;
  };
  auto records = [&](const std::string& logDir) {
    std::vector<Record> out;
    std::istringstream lines(e2e::ReadFile(r.dir / (logDir + "/simulated-trades.log")));
    auto field = [](const std::string& l, const std::string& key) {
      const size_t at = l.find("\"" + key + "\":");
      return at == std::string::npos ? std::nan("") : std::stod(l.substr(at + key.size() + 3));
    };
    for (std::string l; std::getline(lines, l);) {
      if (l.find("\"triangle\":\"[BTCUSDC -> ETHBTC -> ETHUSDC]\"") == std::string::npos) continue;
      out.push_back({field(l, "expected_profit"), field(l, "realised_profit")});
    }
    return out;
  };

  auto instant = r.Run("instant", {"--fills", "instant"});
  ASSERT_EQ(instant.Wait(e2e::Deadline(60s)), 0) << instant.Stderr();
  EXPECT_NE(instant.Stdout().find("simulated executions         2\n"), std::string::npos) << instant.Stdout();
  const std::string instantJournal = e2e::ReadFile(r.dir / "instant/simulated-trades.log");
  EXPECT_EQ(e2e::Count(instantJournal, R"("triangle":"[BTCUSDC -> ETHBTC -> ETHUSDC]","profit":0.)"), 2)
      << instantJournal;

  auto realistic = r.Run("realistic", {"--fills", "realistic", "--latency-ms", "50"});
  ASSERT_EQ(realistic.Wait(e2e::Deadline(60s)), 0) << realistic.Stderr();
  EXPECT_NE(realistic.Stdout().find("simulated executions         2\n"), std::string::npos) << realistic.Stdout();
  const auto got = records("realistic");
  ASSERT_EQ(got.size(), 2u) << e2e::ReadFile(r.dir / "realistic/simulated-trades.log");
  EXPECT_GT(got[0].expected, 0.01);
  EXPECT_LT(got[0].realised, 0) << "the short one is gone when its last leg fills";
  EXPECT_LT(got[0].realised, got[0].expected);
  EXPECT_GT(got[1].realised, 0) << "the long one still pays";
  EXPECT_DOUBLE_EQ(got[1].realised, got[1].expected);

  // The report compares the two figures: one of the two opportunities survived.
  e2e::Process report(REPORT_BIN, {"--log-dir", r.dir / "realistic"}, r.dir.path());
  ASSERT_EQ(report.Wait(e2e::Deadline(60s)), 0) << report.Stderr();
  EXPECT_NE(report.Stdout().find("survived              1 of 2 (50.0 %)"), std::string::npos) << report.Stdout();
}
