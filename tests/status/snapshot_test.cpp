// What /status and the status line are made of: the closest triangles merged from the
// threads' own tables, the journal's records on the trade board, the counts of the gating,
// and the JSON written from them.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <set>
#include <thread>

#include "arbitrage/closest.h"
#include "arbitrage/counts.h"
#include "arbitrage/triangle_fixture.h"
#include "logger/journal.h"
#include "status/balances.h"
#include "status/snapshot.h"
#include "status/streams.h"
#include "status/trades.h"
#include "support/capture.h"

namespace {

using namespace std::chrono_literals;

TEST(ClosestTriangles, EachThreadKeepsItsBestAndTheNewestFigureOfATriangleWins) {
  trifix::Market m;
  arbitrage::WatchClosest(true);
  std::vector<std::shared_ptr<arbitrage::Triangle>> t;
  for (int i = 0; i < 8; ++i) t.push_back(m.Make("BTCUSDC", "BUY", "ETHBTC", "BUY", "ETHUSDC", "SELL"));

  std::atomic<int> step{0};
  // Thread A: t0..t6 with rising figures; only its best five stay (t2..t6), then t6 falls.
  // Thread B (later): t3 at a newer, lower figure; t7 far ahead.
  std::thread a([&] {
    for (int i = 0; i < 7; ++i) arbitrage::NotePricing(*t[i], -1.0 + 0.1 * i);
    arbitrage::NotePricing(*t[6], -5.0);
    step = 1;
    while (step != 3) std::this_thread::sleep_for(1ms);  // keep the table alive while read
  });
  while (step != 1) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(30ms);  // the coarse clock moves on
  std::thread b([&] {
    arbitrage::NotePricing(*t[3], -2.0);
    arbitrage::NotePricing(*t[7], 0.5);
    step = 2;
    while (step != 3) std::this_thread::sleep_for(1ms);
  });
  while (step != 2) std::this_thread::sleep_for(1ms);

  auto best = arbitrage::Closest(5);
  step = 3;
  a.join();
  b.join();
  ASSERT_EQ(best.size(), 5u);
  // t7 0.5, t5 -0.5, t4 -0.6, t2 -0.8, t3 -2.0 (B's newer figure), t6 -5.0 would be sixth.
  const arbitrage::Triangle* want[] = {t[7].get(), t[5].get(), t[4].get(), t[2].get(), t[3].get()};
  const double profit[] = {0.5, -0.5, -0.6, -0.8, -2.0};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(best[i].triangle, want[i]) << i;
    EXPECT_DOUBLE_EQ(best[i].profit, profit[i]) << i;
  }
  EXPECT_TRUE(arbitrage::Closest().empty()) << "ended threads leave nothing behind";
  arbitrage::WatchClosest(false);
}

TEST(TradeBoard, JournalRecordsBecomeExecutionsPositionsAndProfit) {
  status::Trades().Clear();
  status::ObserveJournal();
  auto journal = std::make_shared<logger::Logger>(std::make_shared<capture::CaptureWriter>());
  const auto now = std::chrono::system_clock::now();
  logger::JournalGridPositionOpened(*journal, "BTCUSDC", 50000, 0.0003, 15);
  logger::JournalNormalPositionOpened(*journal, "ETHUSDC", "2600.00000000", "0.0057", 15, now);
  logger::JournalGridPositionClosed(*journal, "BTCUSDC", 50625, 0.0003, 1.25, 0.1875, "PROFIT");
  logger::JournalTriangleExecuted(*journal, "[BTCUSDC -> ETHBTC -> ETHUSDC]", 0.05);
  logger::JournalNormalPositionOpened(*journal, "BNBUSDC", "300.00000000", "0.05", 15, now);
  logger::JournalNormalPositionClosed(*journal, "BNBUSDC", "300.00000000", "290.00000000", "-0.500000", -0.5,
                                      "STOP_LOSS", now);

  auto positions = status::Trades().Positions();
  ASSERT_EQ(positions.size(), 1u);
  EXPECT_EQ(positions[0].mode, "normal");
  EXPECT_EQ(positions[0].symbol, "ETHUSDC");
  EXPECT_DOUBLE_EQ(positions[0].entryPrice, 2600);
  EXPECT_DOUBLE_EQ(positions[0].quantity, 0.0057);
  auto totals = status::Trades().Totals();
  EXPECT_DOUBLE_EQ(totals["grid"].profit, 0.1875);
  EXPECT_DOUBLE_EQ(totals["triangle"].profit, 0.05);
  EXPECT_DOUBLE_EQ(totals["normal"].profit, -0.5);
  auto recent = status::Trades().Recent();
  ASSERT_EQ(recent.size(), 6u);
  EXPECT_EQ(recent[0].action, "closed");
  EXPECT_EQ(recent[0].reason, "STOP_LOSS");
  EXPECT_DOUBLE_EQ(recent[0].quantity, 0.05) << "a close carries its position's quantity";
  EXPECT_EQ(status::Trades().OpenCount("normal"), 1u);
  EXPECT_EQ(status::Trades().OpenCount("grid"), 0u);
  status::ObserveJournal(false);
}

TEST(StatusJSON, SnapshotOfASimulatedExecutionAndAnOpenPosition) {
  status::Trades().Clear();
  status::Streams().Clear();
  status::ObserveJournal();
  trifix::Market m;
  auto capture = std::make_shared<capture::CaptureWriter>();
  m.engine->TradeLogger = std::make_shared<logger::Logger>(capture);
  auto stream = status::Streams().Add({"BTCUSDC", "ETHBTC", "ETHUSDC"});
  stream->SetConnected(true);
  stream->Received();
  stream->Applied();
  const uint64_t executionsBefore = arbitrage::counts::SimulatedExecutions.Sum();
  const uint64_t evaluationsBefore = arbitrage::counts::Evaluations.Sum();

  std::thread([&] { EXPECT_FALSE(m.forward->TryExecuteTriangle(*m.engine)); }).join();
  EXPECT_EQ(arbitrage::counts::SimulatedExecutions.Sum(), executionsBefore + 1);
  EXPECT_EQ(arbitrage::counts::Evaluations.Sum(), evaluationsBefore + 1);
  logger::JournalNormalPositionOpened(*m.engine->TradeLogger, "ETHUSDC", "2500", "0.01", 25,
                                      std::chrono::system_clock::now());

  status::RunInfo run;
  run.mode = "triangle";
  run.simulation = true;
  const auto snap = status::TakeSnapshot(run, m.ob.get());
  const std::string json = status::StatusJSON(snap);
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  ASSERT_EQ(parser.parse(json).get(doc), simdjson::SUCCESS) << json;
  EXPECT_EQ(std::string_view(doc["mode"]), "triangle");
  EXPECT_TRUE(bool(doc["simulation"]));
  EXPECT_GE(double(doc["uptime_seconds"]), 0);
  auto streams = doc["streams"].get_array();
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(uint64_t(streams.at(0)["symbols"]), 3u);
  EXPECT_TRUE(bool(streams.at(0)["connected"]));
  EXPECT_EQ(uint64_t(streams.at(0)["events_applied"]), 1u);
  EXPECT_LT(double(streams.at(0)["last_event_age_seconds"]), 60);
  auto recent = doc["recent_executions"].get_array();
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(std::string_view(recent.at(1)["name"]), "[BTCUSDC -> ETHBTC -> ETHUSDC]");
  EXPECT_NEAR(double(recent.at(1)["profit"]), 0.5532, 1e-3);
  auto positions = doc["positions"].get_array();
  ASSERT_EQ(positions.size(), 1u);
  EXPECT_DOUBLE_EQ(double(positions.at(0)["current_price"]), 2600) << "a normal position is valued at the bid";
  EXPECT_NEAR(double(positions.at(0)["profit"]), 1.0, 1e-9);
  EXPECT_NEAR(double(doc["totals"]["profit"]), 0.5532, 1e-3);
  EXPECT_GE(uint64_t(doc["totals"]["executions"]), 1u);

  const std::string line = status::StatusLine(snap, 0, 2.0);
  EXPECT_NE(line.find("0.5 events/s"), std::string::npos) << line;
  EXPECT_NE(line.find("streams 1/1 up"), std::string::npos) << line;
  EXPECT_NE(line.find("profit +0.55"), std::string::npos) << line;
  status::ObserveJournal(false);
  m.engine->Timers->Stop();
}

}  // namespace

namespace {

// Closed positions carry their opening (from this run's record or from a position taken back
// at start), and only this run's openings count as opened.
TEST(TradeBoard, ClosedPositionsKeepTheirEntryAndResumedOnesCountAsOpen) {
  status::TradeBoard board;
  const auto entryTime = std::chrono::system_clock::now() - std::chrono::hours(2);
  board.Resume({"grid", "BTCUSDC", 63000, 0.00023, entryTime, false});
  logger::JournalNote opened{logger::JournalNote::Kind::kPositionOpened, "grid", "ETHUSDC", 3150, 0.0047, 0, {}};
  board.Note(opened);
  ASSERT_EQ(board.Positions().size(), 2u);
  EXPECT_TRUE(board.Positions()[0].resumed);  // BTCUSDC sorts first
  EXPECT_FALSE(board.Positions()[1].resumed);

  logger::JournalNote closed{logger::JournalNote::Kind::kPositionClosed, "grid", "BTCUSDC", 64575, 0.00023, 0.36,
                             "PROFIT"};
  board.Note(closed);
  logger::JournalNote unknown{logger::JournalNote::Kind::kPositionClosed, "grid", "BNBUSDC", 610, 0.02, -0.1, "STOP"};
  board.Note(unknown);  // opened before this run and not taken back: no entry known
  const auto rows = board.Closed();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].symbol, "BNBUSDC");
  EXPECT_EQ(rows[0].entryPrice, 0);
  EXPECT_EQ(rows[0].opened.time_since_epoch().count(), 0);
  EXPECT_EQ(rows[1].symbol, "BTCUSDC");
  EXPECT_DOUBLE_EQ(rows[1].entryPrice, 63000);
  EXPECT_DOUBLE_EQ(rows[1].exitPrice, 64575);
  EXPECT_EQ(rows[1].opened, entryTime);
  EXPECT_EQ(board.OpenCount("grid"), 1u);
  auto totals = board.Totals();
  EXPECT_EQ(totals["grid"].opened, 1u);
  EXPECT_EQ(totals["grid"].executions, 2u);
  EXPECT_DOUBLE_EQ(totals["grid"].profit, 0.26);

  // The JSON of a closed row: a known entry and hold time, or null for both.
  status::Snapshot s;
  s.closed = rows;
  const std::string json = status::StatusJSON(s);
  EXPECT_NE(json.find(R"("symbol":"BNBUSDC","entry_price":null,)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("held_seconds":null,"reason":"STOP")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("symbol":"BTCUSDC","entry_price":63000,"exit_price":64575,)"), std::string::npos) << json;

  // A sale that sold only part of ETHUSDC: the rest is still an open position.
  board.Note({logger::JournalNote::Kind::kPositionClosed, "grid", "ETHUSDC", 3300, 0.003, 0.4, "PROFIT"});
  ASSERT_EQ(board.OpenCount("grid"), 1u);
  EXPECT_NEAR(board.Positions()[0].quantity, 0.0017, 1e-12);
  board.Note({logger::JournalNote::Kind::kPositionClosed, "grid", "ETHUSDC", 3300, 0.0017, 0.2, "PROFIT"});
  EXPECT_EQ(board.OpenCount("grid"), 0u);
}

// The profit over time keeps the whole run in a bounded number of points: the newest figure
// always last, the first execution first, times in order.
TEST(TradeBoard, TheProfitSeriesStaysBoundedAndSpansTheRun) {
  status::TradeBoard board;
  for (int i = 1; i <= 1000; ++i) {
    logger::JournalNote n{logger::JournalNote::Kind::kTriangleExecuted, "triangle", "[A -> B -> C]", 0, 0, 0.5, {}};
    board.Note(n);
  }
  const auto series = board.ProfitSeries();
  ASSERT_LE(series.size(), status::TradeBoard::kSeriesPoints);
  ASSERT_GE(series.size(), status::TradeBoard::kSeriesPoints / 2);
  EXPECT_DOUBLE_EQ(series.front().total, 0.5);
  EXPECT_DOUBLE_EQ(series.back().total, 500);
  for (size_t i = 1; i < series.size(); ++i) {
    EXPECT_LE(series[i - 1].at, series[i].at);
    EXPECT_LT(series[i - 1].total, series[i].total);
  }
}

TEST(Balances, TheTradedAssetsHeldAndTheQuoteAssetAlways) {
  const std::vector<client::Balance> all = {
      {"BTC", "0.001", "0"}, {"ETH", "0", "0.5"}, {"DOGE", "100", "0"}, {"BNB", "0", "0"}, {"USDC", "0", "0"}};
  struct Case {
    std::set<std::string> assets;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {{"BTC", "ETH", "BNB", "USDC"}, {"USDC", "BTC", "ETH"}},  // BNB: nothing held
      {{}, {"USDC", "BTC", "DOGE", "ETH"}},                     // not known yet: everything held
      {{"XRP"}, {"USDC"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> shown;
    for (const auto& b : status::TradedBalances(all, c.assets, "USDC")) shown.push_back(b.Asset);
    EXPECT_EQ(shown, c.shown);
  }
  // A quote asset the account does not list at all still shows, at zero.
  const auto rows = status::TradedBalances({{"BTC", "1", "0"}}, {"BTC"}, "USDC");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Asset, "USDC");
  EXPECT_EQ(rows[0].Free, "0");
}

// The status line of a positions mode counts positions instead of triangles.
TEST(StatusLine, APositionsModeSaysItsPositions) {
  status::Snapshot s;
  s.run.mode = "grid";
  s.run.positions = true;
  s.positions.resize(2);
  s.byMode["grid"].executions = 3;
  s.byMode["triangle"].executions = 9;  // not this mode's
  s.profit = 1.5;
  EXPECT_EQ(status::StatusLine(s, 0, 1.0), "Status: 0.0 events/s, streams 0/0 up, 2 positions open, 3 closed, profit "
                                          "+1.5000 USDC");
}

}  // namespace
