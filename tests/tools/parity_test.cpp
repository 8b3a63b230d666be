// Live and replay agree: each mode runs live in simulation against the local exchange while
// velmora-record records the same streams; velmora-replay then runs the mode over that recording
// with the same settings, and both journals hold the same trades in the same order.
//
// The local exchange plays a scripted price path once the bot's and the recorder's streams are
// open. Every price holds for more than one of the mode's periods, so a decision never hinges on
// when a cycle falls (the live cycles and the replay's run on different phases).
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "e2e/small_market.h"
#include "support/harness.h"

namespace {

using namespace std::chrono_literals;

// From ms after the path's first frame, the symbol's best bid and ask (quantities 5).
struct PathQuote {
  int64_t ms;
  std::string symbol, bid, ask;
};

struct ParityCase {
  std::string name;
  std::string mode;
  std::string env;              // the mode's own .env keys
  int botStreams;               // stream connections the bot opens
  std::vector<PathQuote> path;  // starts at the market's own prices
  // What the live run must journal, in order: a triangle's name, or "ACTION SYMBOL [REASON]".
  std::vector<std::string> trades;
  std::string eachTradeHas;  // a text every trade record holds
};
void PrintTo(const ParityCase& c, std::ostream* os) { *os << c.name; }

constexpr int64_t kPathStartNs = 1'704'164'645'000'000'000;  // any time: only the differences count

// The i-th quote of the path as a combined-stream frame, JSON-escaped as a recording holds it.
std::string EscapedFrame(const PathQuote& q, size_t i) {
  std::string lower;
  for (char c : q.symbol) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return R"({\"stream\":\")" + lower + R"(@bookTicker\",\"data\":{\"u\":)" + std::to_string(i + 1) +
         R"(,\"s\":\")" + q.symbol + R"(\",\"b\":\")" + q.bid + R"(\",\"B\":\"5\",\"a\":\")" + q.ask +
         R"(\",\"A\":\"5\"}})";
}

// The path as a recording the local exchange replays: the frames with receive times.
std::string PathRecording(const std::vector<PathQuote>& path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    out += "{\"recv_ns\":" + std::to_string(kPathStartNs + path[i].ms * 1'000'000) + ",\"frame\":\"" +
           EscapedFrame(path[i], i) + "\"}\n";
  }
  return out;
}

// A text field of a journal record; "" when absent.
std::string Field(const std::string& record, const std::string& key) {
  const std::regex re("\"" + key + "\":\"([^\"]*)\"");
  std::smatch m;
  return std::regex_search(record, m, re) ? m[1].str() : "";
}

// What a trade record says in short: the triangle, or the action, symbol and reason.
std::string Summary(const std::string& record) {
  if (std::string triangle = Field(record, "triangle"); !triangle.empty()) return triangle;
  std::string out = Field(record, "action") + " " + Field(record, "symbol");
  if (std::string reason = Field(record, "reason"); !reason.empty()) out += " " + reason;
  return out;
}

// The journal's records without what depends on when they were written: the times of the
// record and of a position's opening and closing. The run's header keeps its settings only.
struct Journal {
  std::string header;
  std::vector<std::string> trades;
};
Journal ReadJournal(const std::string& path) {
  static const std::regex timed(R"re(,"(time|entry_time|closing_time)":"[^"]*")re");
  static const std::regex program(R"re("version":"[^"]*",|,"message":"[^"]*")re");
  Journal j;
  for (const std::string& line : e2e::Lines(e2e::ReadFile(path))) {
    std::string record = std::regex_replace(line, timed, "");
    if (record.find("\"record\":\"run_start\"") != std::string::npos) {
      j.header = std::regex_replace(record, program, "");
    } else {
      j.trades.push_back(record);
    }
  }
  return j;
}

std::vector<std::string> Summaries(const Journal& j) {
  std::vector<std::string> out;
  for (const auto& r : j.trades) out.push_back(Summary(r));
  return out;
}

class ReplayParity : public ::testing::TestWithParam<ParityCase> {
 protected:
  // The live run: the local exchange plays the path once the bot and the recorder both stream;
  // both are stopped once the path has ended and the bot has journalled what it should.
  void RunLive(const ParityCase& c) {
    auto args = e2e::WriteMarket(dir_, e2e::TriangleMarket());
    e2e::WriteFile(dir_ / "path.jsonl", PathRecording(c.path));
    // The path starts once the bot's streams and the recorder's are open.
    args.insert(args.end(), {"--api-key", "parity-key", "--api-secret", "parity-secret", "--replay",
                             dir_ / "path.jsonl", "--replay-speed", "1", "--replay-after-streams",
                             std::to_string(c.botStreams + 1), "--replay-delay-ms", "300"});
    ex_.emplace(args);

    e2e::StandInPopulator(dir_.path());
    for (const char* q : {"usdc", "btc", "eth", "bnb", "doge", "trx", "xrp"})
      e2e::WriteFile(dir_ / (std::string("pairs_") + q + ".txt"), "");
    e2e::WriteFile(dir_ / "pairs_usdc.txt", "BTCUSDC\nETHUSDC\n");
    e2e::WriteFile(dir_ / "pairs_btc.txt", "ETHBTC\n");
    e2e::WriteFile(dir_ / ".env", "SIMULATION_MODE=true\nTRADING_MODE=" + c.mode +
                                      "\nBINANCE_API_KEY=parity-key\nBINANCE_SECRET_KEY=parity-secret\n"
                                      "BINANCE_API_URL=" + ex_->url() + "\nBINANCE_STREAM_URL=" + ex_->ws_url() +
                                      "\nBASE_ASSETS=USDC,BTC,ETH\n" + c.env);

    const std::map<std::string, std::string> env{{"VELMORA_ROOT", dir_.path()}};
    e2e::Process recorder(RECORD_BIN, {"--out", dir_ / "rec", "--no-populator"}, dir_.path(), env);
    e2e::Process bot(VELMORA_BIN, {}, dir_.path(), env);
    const std::string played = ex_->process().stderr_path();
    ASSERT_TRUE(e2e::WaitForFileContains(played, "replay started", e2e::Deadline(60s)))
        << "streams: " << ex_->Streams() << "\n" << recorder.Stderr() << e2e::ReadFile(dir_ / "log/velmora.log");
    // The path's length, with room for a loaded machine.
    const auto pathLength = std::chrono::milliseconds(c.path.back().ms);
    ASSERT_TRUE(e2e::WaitForFileContains(played, "replay finished", e2e::Deadline(pathLength + 60s)))
        << ex_->process().Stderr();
    const std::string journal = dir_ / "log/simulated-trades.log";
    EXPECT_TRUE(e2e::WaitUntil([&] { return ReadJournal(journal).trades.size() >= c.trades.size(); },
                               e2e::Deadline(30s)))
        << e2e::ReadFile(journal);
    // The recorder is stopped only once it has the path's last frame: it writes what it received
    // at most a second apart, so ETHBTC at its price (no mode trades on it) is pushed meanwhile.
    const std::string last = EscapedFrame(c.path.back(), c.path.size() - 1);
    EXPECT_TRUE(e2e::WaitUntil(
        [&] {
          ex_->PushTickers("[" + e2e::Ticker("ETHBTC", "0.05000000", "0.05001000") + "]");
          return e2e::ReadFile(dir_ / "rec/frames-000001.jsonl").find(last) != std::string::npos;
        },
        e2e::Deadline(30s)))
        << recorder.Stderr();

    bot.Signal(SIGINT);
    recorder.Signal(SIGINT);
    EXPECT_EQ(bot.Wait(e2e::Deadline(30s)), 0) << bot.Stderr();
    EXPECT_EQ(recorder.Wait(e2e::Deadline(30s)), 0) << recorder.Stderr();
    EXPECT_EQ(ex_->Orders(), "[]") << "a simulation sends no order";
  }

  // The replay of the recording, in the same directory (the same .env).
  void RunReplay(const ParityCase& c) {
    e2e::Process replay(REPLAY_BIN, {dir_ / "rec", "--mode", c.mode, "--log-dir", dir_ / "replay"}, dir_.path());
    ASSERT_EQ(replay.Wait(e2e::Deadline(120s)), 0) << replay.Stderr() << replay.Stdout();
    EXPECT_NE(replay.Stdout().find(" (0 lines not readable, 0 not decodable)"), std::string::npos) << replay.Stdout();
    // The recording holds every frame of the path, in order.
    const std::string recorded = e2e::ReadFile(dir_ / "rec/frames-000001.jsonl");
    size_t at = 0;
    for (size_t i = 0; i < c.path.size() && at != std::string::npos; ++i) {
      at = recorded.find(EscapedFrame(c.path[i], i), at);
      EXPECT_NE(at, std::string::npos) << "frame " << i << " of the path\n" << recorded;
    }
  }

  e2e::TempDir dir_;
  std::optional<e2e::LocalExchange> ex_;
};

TEST_P(ReplayParity, ReplayJournalsWhatTheLiveRunJournalled) {
  const ParityCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(RunLive(c));
  ASSERT_NO_FATAL_FAILURE(RunReplay(c));

  const Journal live = ReadJournal(dir_ / "log/simulated-trades.log");
  const Journal replayed = ReadJournal(dir_ / "replay/simulated-trades.log");
  // The path made the mode act as planned: not an empty comparison.
  ASSERT_EQ(Summaries(live), c.trades) << e2e::ReadFile(dir_ / "log/simulated-trades.log");
  for (const auto& record : live.trades) EXPECT_NE(record.find(c.eachTradeHas), std::string::npos) << record;
  EXPECT_EQ(Summaries(replayed), c.trades) << e2e::ReadFile(dir_ / "replay/simulated-trades.log");
  // Record by record: prices, quantities and profits too.
  EXPECT_EQ(replayed.trades, live.trades);
  EXPECT_FALSE(live.header.empty());
  EXPECT_EQ(replayed.header, live.header) << "the same settings";
}

// The triangle USDC -> BTC -> ETH -> USDC of the small market, and its reverse. ETH rich on
// ETHUSDC pays the first, ETH cheap the reverse; each then rests 10 s of its own.
const std::string kForward = "[BTCUSDC -> ETHBTC -> ETHUSDC]";
const std::string kReverse = "[ETHUSDC -> ETHBTC -> BTCUSDC]";

const std::vector<PathQuote> kTrianglePath{
    {0, "ETHUSDC", "1500.00000000", "1500.10000000"},
    {1000, "ETHUSDC", "1600.00000000", "1600.10000000"},    // forward pays
    {2000, "ETHUSDC", "1600.50000000", "1600.60000000"},    // still pays: resting
    {3000, "ETHUSDC", "1500.00000000", "1500.10000000"},
    {4000, "ETHUSDC", "1399.90000000", "1400.00000000"},    // reverse pays
    {5000, "BTCUSDC", "30010.00000000", "30011.00000000"},  // reverse still pays: resting
    {6000, "ETHUSDC", "1500.00000000", "1500.10000000"},
    {13000, "ETHUSDC", "1600.00000000", "1600.10000000"},  // forward rested 10 s: pays again
    {14000, "ETHUSDC", "1500.00000000", "1500.10000000"},
};

const ParityCase kTriangle{
    "triangle", "triangle", "WD_ENABLED=true\nORDER_USDC_AMOUNT=300\n", 1, kTrianglePath,
    {kForward, kReverse, kForward}, "",
};

// The same with each leg filled 50 ms after the one before, at the book of that moment (live on
// the timer thread, in the replay on the recording's clock): the prices hold for a second.
const ParityCase kTriangleRealistic{
    "triangle_realistic_fills",
    "triangle",
    "WD_ENABLED=true\nORDER_USDC_AMOUNT=300\nSIMULATION_FILLS=realistic\nSIMULATION_LATENCY_MS=50\n",
    1,
    kTrianglePath,
    {kForward, kReverse, kForward},
    R"("fills":"realistic")",
};

// Grid cycles every second; a 3 % rise over five samples opens, 2 % up closes at the target,
// 2 % down at the stop loss. Each price holds for several cycles.
const ParityCase kGrid{
    "grid",
    "grid",
    "GRID_CHECK_INTERVAL=1\nGRID_MIN_PRICE_CHANGE=0.03\nGRID_PROFIT_TARGET=0.02\nGRID_STOP_LOSS=0.02\n"
    "GRID_MAX_POSITIONS=5\nGRID_MAX_HOLD_TIME=30\nORDER_USDC_AMOUNT=15\n",
    1,
    {
        {0, "BTCUSDC", "30000.00000000", "30001.00000000"},
        {0, "ETHUSDC", "1500.00000000", "1500.10000000"},
        {6000, "BTCUSDC", "31499.00000000", "31501.00000000"},   // +5 %: BTCUSDC opens
        {7500, "ETHUSDC", "1560.00000000", "1560.10000000"},     // +4 %: ETHUSDC opens
        {13500, "BTCUSDC", "32287.00000000", "32289.00000000"},  // +2.5 %: closed at the target
        {15000, "ETHUSDC", "1520.00000000", "1520.10000000"},    // -2.6 %: closed at the stop loss
        {17000, "ETHBTC", "0.05000000", "0.05001000"},           // the recording's clock goes on
    },
    {"BUY BTCUSDC", "BUY ETHUSDC", "SELL BTCUSDC PROFIT", "SELL ETHUSDC STOP_LOSS"},
    "",
};

// Normal mode cycles every second and needs ten samples first; an ask that rose 1 % over them and
// in two of the last four steps opens, the bid 2 % above the entry closes at the target, 1 %
// below at the stop loss. A close comes four cycles after the last rise, so that it does not
// reopen at once.
const ParityCase kNormal{
    "normal",
    "normal",
    "TRADING_CHECK_INTERVAL=1\nTRADING_QUOTE_ASSETS=BTC,ETH\nTRADING_BASE_ASSET=USDC\nTRADING_MIN_PROFIT=0.01\n"
    "TRADING_PROFIT_TARGET=0.02\nTRADING_STOP_LOSS=0.01\nTRADING_USD_AMOUNT=15\nTRADING_MAX_POSITIONS=5\n"
    "TRADING_MAX_HOLD_TIME=30\n",
    2,
    {
        {0, "BTCUSDC", "30000.00000000", "30001.00000000"},
        {0, "ETHUSDC", "1500.00000000", "1500.10000000"},
        {9000, "BTCUSDC", "30180.00000000", "30181.00000000"},   // +0.6 %
        {10000, "ETHUSDC", "1509.00000000", "1509.10000000"},    // +0.6 %
        {11000, "BTCUSDC", "30400.00000000", "30401.00000000"},  // +1.3 %, second rise: BTCUSDC opens
        {12000, "ETHUSDC", "1520.00000000", "1520.10000000"},    // +1.3 %, second rise: ETHUSDC opens
        {17000, "BTCUSDC", "31100.00000000", "31101.00000000"},  // bid +2.3 %: closed at the target
        {18500, "ETHUSDC", "1500.00000000", "1500.10000000"},    // bid -1.3 %: closed at the stop loss
        {20500, "ETHBTC", "0.05000000", "0.05001000"},           // the recording's clock goes on
    },
    {"OPEN_POSITION BTCUSDC", "OPEN_POSITION ETHUSDC", "CLOSE_POSITION BTCUSDC PROFIT_TARGET",
     "CLOSE_POSITION ETHUSDC STOP_LOSS"},
    "",
};

// A mode's case with its orders filled by the simulated exchange at the book (buys at the ask,
// sales at the bid, each less its fee).
ParityCase WithRealisticFills(ParityCase c) {
  c.name += "_realistic_fills";
  c.env += "SIMULATION_FILLS=realistic\n";
  return c;
}

INSTANTIATE_TEST_SUITE_P(Modes, ReplayParity,
                         ::testing::Values(kTriangle, kTriangleRealistic, kGrid, WithRealisticFills(kGrid), kNormal,
                                           WithRealisticFills(kNormal)),
                         [](const ::testing::TestParamInfo<ParityCase>& info) { return info.param.name; });

}  // namespace
