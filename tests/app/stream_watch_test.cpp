// What the bot does when a stream drops and reopens: stale marking, the snapshot refresh
// and the log lines, against a loopback stand-in for the REST snapshot.
#include <gtest/gtest.h>

#include <atomic>

#include "app/stream_watch.h"
#include "arbitrage/orderbook.h"
#include "client/client.h"
#include "client/stand_ins.h"
#include "logger/logger.h"
#include "support/capture.h"

namespace {

struct WatchTest : ::testing::Test {
  std::shared_ptr<capture::CaptureWriter> log = std::make_shared<capture::CaptureWriter>();
  // The handler reads `snapshot` when a request arrives, so a test can change it before calling
  // Refresh.
  standin::HttpServer rest{[this](const auto& req) {
    ++requests;
    if (req.target() != "/api/v3/ticker/bookTicker") return standin::Reply{404, "{}"};
    return standin::Reply{200, snapshot};
  }};
  std::atomic<int> requests{0};
  std::string snapshot =
      R"([{"symbol":"AAAUSDC","bidPrice":"1.5","bidQty":"1","askPrice":"1.6","askQty":"1"},)"
      R"({"symbol":"BBBUSDC","bidPrice":"2.5","bidQty":"1","askPrice":"2.6","askQty":"1"}])";
  std::shared_ptr<arbitrage::Orderbook> ob = std::make_shared<arbitrage::Orderbook>();

  void SetUp() override {
    logger::Log().SetWriter(log);
    ob->Client = std::make_shared<client::Client>("", "", rest.Address());
    for (const char* base : {"AAA", "BBB", "DDD"}) {
      auto s = std::make_shared<arbitrage::Symbol>();
      s->Pair = currency::Pair{{base}, {"USDC"}};
      s->StoreTicker(std::make_shared<const arbitrage::BookTicker>(arbitrage::BookTicker{"1", "1", "1", "1", 7}));
      ob->Add(s);
    }
  }
  // Detaches the capture writer so that later logging does not reach it.
  void TearDown() override { logger::Log().SetWriter(nullptr); }
  std::string Text() {
    std::string all;
    for (const auto& l : log->Lines()) all += l;
    return all;
  }
  // Counts how often the symbol has been marked stale; 0 means it may trade.
  int stale(const char* key) { return ob->Find(key)->StaleStreams.load(); }
  std::string bid(const char* key) { return ob->Find(key)->Ticker()->BidPrice; }
};

TEST_F(WatchTest, DropMarksStaleOnceAndTheRefreshClearsIt) {
  // CCCUSDC is not in the order book: counted in the text, otherwise left out.
  StreamWatch watch(BookTickerHandler{ob}, {"AAAUSDC", "BBBUSDC", "CCCUSDC", "DDDUSDC"}, true);
  const utils::Error closed("stream closed by the exchange: 1001");
  watch.Notice({client::KeeperEvent::kDropped, closed});
  watch.Notice({client::KeeperEvent::kReopenFailed, utils::Error("stream connect: refused"), std::chrono::milliseconds(1500)});
  // A second drop before any refresh leaves each stale count at 1.
  watch.Notice({client::KeeperEvent::kDropped, closed});  // the same outage: counted once
  for (const char* k : {"AAAUSDC", "BBBUSDC", "DDDUSDC"}) EXPECT_EQ(stale(k), 1) << k;
  watch.Notice({client::KeeperEvent::kReopened, closed, {}, 2});

  // The stream stored BBBUSDC after the request went out: that ticker is kept.
  ob->Find("BBBUSDC")->LastUpdated = std::chrono::system_clock::now() + std::chrono::hours(1);
  // Refresh returns false on success and true on failure.
  ASSERT_FALSE(watch.Refresh());
  EXPECT_EQ(requests.load(), 1);
  EXPECT_EQ(bid("AAAUSDC"), "1.5");
  // The snapshot's ticker replaced the stored one, so UpdateID falls from 7 to 0.
  EXPECT_EQ(ob->Find("AAAUSDC")->Ticker()->UpdateID, 0);
  EXPECT_EQ(bid("BBBUSDC"), "1");
  EXPECT_EQ(bid("DDDUSDC"), "1") << "not in the snapshot: unchanged";
  // Refresh writes prices only; the stale marks stay until the keeper reports kRefreshed.
  for (const char* k : {"AAAUSDC", "BBBUSDC", "DDDUSDC"}) EXPECT_EQ(stale(k), 1) << "until the keeper confirms";
  watch.Notice({client::KeeperEvent::kRefreshed, {}});
  for (const char* k : {"AAAUSDC", "BBBUSDC", "DDDUSDC"}) EXPECT_EQ(stale(k), 0) << k;

  EXPECT_EQ(log->Count("\"level\":\"warn\""), 3);
  // Each drop is first the read error through the handler, at error level, then the warning.
  EXPECT_EQ(log->Count(R"("error":"stream closed by the exchange: 1001")"), 2);
  const auto lines = log->Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines[0].find(R"("level":"error")"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("Stream for 4 symbols dropped"), std::string::npos) << lines[1];
  std::string text = Text();
  EXPECT_NE(text.find("Stream for 4 symbols dropped: stream closed by the exchange: 1001. Reopening it; no trades on "
                      "its symbols until their prices are refreshed."),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Stream for 4 symbols could not be reopened: stream connect: refused. Next attempt in 1500 ms."),
            std::string::npos);
  EXPECT_NE(text.find("Stream for 4 symbols reopened after: stream closed by the exchange: 1001 (attempt 2)."),
            std::string::npos);
  EXPECT_NE(text.find("Prices of 4 symbols refreshed; trading on them resumed."), std::string::npos);
}

// An answer that is not JSON makes Refresh return true and leaves the old ticker. A single symbol
// is named in parentheses in the message.
TEST_F(WatchTest, FailedRefreshKeepsTheSymbolsStale) {
  snapshot = "not json";
  StreamWatch watch(BookTickerHandler{ob}, {"AAAUSDC"}, true);
  watch.Notice({client::KeeperEvent::kDropped, utils::Error("stream read: end of stream")});
  EXPECT_TRUE(watch.Refresh());
  watch.Notice({client::KeeperEvent::kRefreshFailed, utils::Error("bad answer"), std::chrono::seconds(2)});
  EXPECT_EQ(stale("AAAUSDC"), 1);
  EXPECT_EQ(bid("AAAUSDC"), "1");
  EXPECT_NE(Text().find("Prices of 1 symbol (AAAUSDC) could not be refreshed: bad answer. Next attempt in 2 s."),
            std::string::npos)
      << Text();
}

// With reconnection off, a drop logs the error and a "stays closed" line instead of a reopen
// attempt, and the symbols stay stale.
TEST_F(WatchTest, WithoutReconnectionTheReadErrorIsLoggedAndTheSymbolsStayStale) {
  StreamWatch watch(BookTickerHandler{ob}, {"AAAUSDC"}, false);
  watch.Notice({client::KeeperEvent::kDropped, utils::Error("stream read: end of stream")});
  EXPECT_EQ(stale("AAAUSDC"), 1);
  std::string text = Text();
  EXPECT_NE(text.find(R"("level":"error")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("error":"stream read: end of stream")"), std::string::npos) << text;
  EXPECT_NE(text.find("Stream for 1 symbol (AAAUSDC) stays closed (STREAM_RECONNECT=false); no trades on its symbols."),
            std::string::npos)
      << text;
}

}  // namespace
