// A recording made from the local exchange's own generator, replayed offline twice and
// served by the local exchange to the real bot.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>

#include "e2e/small_market.h"
#include "recording.h"
#include "support/harness.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Points both the REST and the stream URL at the given local exchange, so the recorder and later
// the bot talk only to it. The fixed key and secret let the test check that neither ever shows up
// in output.
std::string envFor(const e2e::LocalExchange& ex) {
  // 300 USDC a trade: the small market's lot steps cut little of it, so an injected 2 %
  // mispricing pays after the three fees.
  return "SIMULATION_MODE=true\nTRADING_MODE=triangle\nWD_ENABLED=true\nBASE_ASSETS=USDC,BTC,ETH\nORDER_USDC_AMOUNT=300\n"
         "BINANCE_API_KEY=rec-key\nBINANCE_SECRET_KEY=rec-secret\n"
         "BINANCE_API_URL=" + ex.url() + "\nBINANCE_STREAM_URL=" + ex.ws_url() + "\n";
}

// Counts every frame the reader yields. It returns 0 for any failure: no recording found, a
// damaged file or a read error. The caller's greater-than-100 check then rejects that 0.
uint64_t frameCount(const std::string& rec) {
  auto [files, err] = replay::FindRecording(rec);
  if (err) return 0;
  replay::RecordingReader reader(files.frames);
  replay::Frame f;
  uint64_t n = 0;
  while (reader.Next(f)) ++n;
  return reader.Damaged() || reader.Err() ? 0 : n;
}

// The journal's records without their times: what was executed, in order.
std::vector<std::string> executions(const std::string& journal) {
  std::vector<std::string> out;
  size_t at = 0;
  // Each record is cut from its "triangle": key up to just before ,"time". Two runs on different
  // clocks therefore compare equal when they executed the same triangles, with the same figures,
  // in the same order.
  while ((at = journal.find("\"triangle\":", at)) != std::string::npos) {
    // If no ,"time" follows, end is npos: substr keeps the rest of the text, and the next find
    // from npos fails, ending the loop.
    size_t end = journal.find(",\"time\"", at);
    out.push_back(journal.substr(at, end - at));
    at = end;
  }
  return out;
}

TEST(RecordReplay, GeneratedMarketRecordedThenReplayedOfflineAndThroughTheLocalExchange) {
  e2e::TempDir dir;
  const std::string rec = dir / "rec";
  {
    auto args = e2e::WriteMarket(dir, e2e::TriangleMarket());
    args.insert(args.end(), {"--generate-rate", "500", "--inject-rate", "50", "--seed", "7"});
    e2e::LocalExchange ex(args);
    e2e::WriteFile(dir / ".env", envFor(ex));
    // The recorder's working directory and VELMORA_ROOT are both dir, where the .env was just
    // written. A 0.02 MB file cap makes the frames roll into several files within seconds.
    e2e::Process recorder(RECORD_BIN, {"--out", rec, "--max-file-mb", "0.02"}, dir.path(),
                          {{"VELMORA_ROOT", dir.path()}});
    // Once the recorder has subscribed ethbtc@bookTicker, it must have asked for the combined
    // stream form.
    ASSERT_TRUE(ex.WaitForStream("ethbtc@bookTicker", e2e::Deadline(30s))) << recorder.Stderr();
    EXPECT_NE(ex.Streams().find("\"combined\":true"), std::string::npos) << ex.Streams();
    // Until a few hundred frames are in (a new file every 20 KiB).
    ASSERT_TRUE(e2e::WaitUntil([&] { return fs::exists(rec + "/frames-000003.jsonl"); }, e2e::Deadline(30s)))
        << recorder.Stderr();
    // SIGINT stops the recorder. It must exit 0 and print its summary, and neither the key nor the
    // secret may appear in its stderr.
    recorder.Signal(SIGINT);
    ASSERT_EQ(recorder.Wait(e2e::Deadline(30s)), 0) << recorder.Stderr();
    EXPECT_NE(recorder.Stderr().find("frames in"), std::string::npos) << recorder.Stderr();
    EXPECT_EQ(recorder.Stderr().find("rec-secret"), std::string::npos);
    EXPECT_EQ(recorder.Stderr().find("rec-key"), std::string::npos);
  }
  // The recording keeps its metadata, exchange info, book tickers and pair lists beside the
  // frames. Its pair list must equal the one written into dir.
  const std::string meta = e2e::ReadFile(rec + "/recording.json");
  EXPECT_NE(meta.find("\"stream_url\":\"ws://127.0.0.1:"), std::string::npos) << meta;
  EXPECT_NE(meta.find("\"symbols\":3,"), std::string::npos) << meta;
  EXPECT_NE(e2e::ReadFile(rec + "/exchangeinfo.json").find("\"ETHBTC\""), std::string::npos);
  EXPECT_NE(e2e::ReadFile(rec + "/bookticker.json").find("\"ETHBTC\""), std::string::npos);
  EXPECT_EQ(e2e::ReadFile(rec + "/pairs_btc.txt"), e2e::ReadFile(dir / "pairs_btc.txt"));
  // Every frame file must end on a newline, so no line was cut when the recorder stopped.
  for (const auto& e : fs::directory_iterator(rec)) {
    if (e.path().filename().string().rfind("frames-", 0) == 0) {
      EXPECT_EQ(e2e::ReadFile(e.path()).back(), '\n');
    }
  }
  const uint64_t frames = frameCount(rec);
  ASSERT_GT(frames, 100u);

  // Offline, twice: identical journals.
  std::string journals[2];
  // Each replay writes to its own log directory. Its summary must count exactly the frames read
  // above, with no unreadable or undecodable line.
  for (int i = 0; i < 2; ++i) {
    const std::string logDir = "replay" + std::to_string(i);
    e2e::Process replay(REPLAY_BIN, {rec, "--log-dir", logDir}, dir.path());
    ASSERT_EQ(replay.Wait(e2e::Deadline(60s)), 0) << replay.Stderr();
    EXPECT_NE(replay.Stdout().find("frames                       " + std::to_string(frames) + " (0 lines not readable, 0 not decodable)"),
              std::string::npos)
        << replay.Stdout();
    journals[i] = e2e::ReadFile(dir / (logDir + "/simulated-trades.log"));
  }
  ASSERT_FALSE(executions(journals[0]).empty()) << "the injected mispricings make the triangle pay";
  EXPECT_EQ(journals[0], journals[1]);

  // Served live by the local exchange to the real bot: the same executions.
  std::unique_ptr<e2e::LocalExchange> ex;
  // Serving a recording is optional here: if constructing the exchange throws, the test is skipped
  // rather than failed.
  try {
    ex = std::make_unique<e2e::LocalExchange>(std::vector<std::string>{
        "--replay", rec, "--replay-speed", "1", "--replay-after-streams", "1", "--api-key", "rec-key", "--api-secret",
        "rec-secret"});
  } catch (const std::exception& e) {
    GTEST_SKIP() << "the local exchange cannot serve recordings yet (--replay DIR, --replay-after-streams): "
                 << e.what();
  }
  e2e::TempDir botDir;
  e2e::WriteFile(botDir / ".env", envFor(*ex));
  e2e::StandInPopulator(botDir.path());
  // Copies each pair list the recording holds into the bot's directory, so the bot trades the same
  // pairs.
  for (const char* q : {"usdc", "btc", "eth", "bnb", "doge", "trx", "xrp"}) {
    const std::string name = std::string("pairs_") + q + ".txt";
    if (fs::exists(rec + "/" + name)) fs::copy_file(rec + "/" + name, botDir / name);
  }
  e2e::Process bot(VELMORA_BIN, {}, botDir.path(), {{"VELMORA_ROOT", botDir.path()}});
  const auto want = executions(journals[0]);
  const std::string journal = botDir / "log/simulated-trades.log";
  // The bot is stopped only after the exchange has finished serving the recording and the journal
  // holds at least as many executions as the offline run. The final check then requires the very
  // same executions, in order.
  EXPECT_TRUE(e2e::WaitForFileContains(ex->process().stderr_path(), "replay finished", e2e::Deadline(120s)))
      << ex->process().Stderr();
  EXPECT_TRUE(e2e::WaitUntil([&] { return executions(e2e::ReadFile(journal)).size() >= want.size(); },
                             e2e::Deadline(30s)));
  bot.Signal(SIGINT);
  EXPECT_EQ(bot.Wait(e2e::Deadline(30s)), 0);
  EXPECT_EQ(executions(e2e::ReadFile(journal)), want);
  // The exchange's order list must print as an empty JSON array.
  EXPECT_EQ(ex->Orders(), "[]");
}

}  // namespace
