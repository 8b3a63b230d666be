// Valuing, closing and opening positions, in simulation and in live mode.
#include "fixture.h"

namespace trading::test {
namespace {

using namespace std::chrono_literals;

TEST_F(BotTest, ClosesAtExactlyTheTargetOrMinusTheStop) {
  struct Case {
    const char* bid;
    const char* reason;  // nullptr: stays open
  };
  // Bought 1 at 100; target and stop are 1 %.
  const Case cases[] = {
      {"101", "PROFIT_TARGET"}, {"150", "PROFIT_TARGET"}, {"100.99", nullptr},
      {"99", "STOP_LOSS"},      {"50", "STOP_LOSS"},      {"99.01", nullptr},
  };
  for (const auto& c : cases) {
    SetUp();
    bot.reset();
    HoldPosition("BTCUSDC", "1");
    SetTicker("BTCUSDC", c.bid, "200");
    Bot().checkExistingPositions();
    if (!c.reason) {
      EXPECT_EQ(Bot().Positions.at("BTCUSDC").Status, "OPEN") << c.bid;
      EXPECT_EQ(journalLines->Count("CLOSE_POSITION"), 0) << c.bid;
      continue;
    }
    EXPECT_FALSE(Bot().Positions.contains("BTCUSDC")) << c.bid;
    ASSERT_EQ(Bot().ClosedPositions.at("BTCUSDC").size(), 1u) << c.bid;
    const auto& closed = Bot().ClosedPositions.at("BTCUSDC").front();
    EXPECT_EQ(closed.ClosingPrice, c.bid);
    EXPECT_EQ(closed.EntryPosition.Status, "CLOSED");
    ASSERT_EQ(journalLines->Count("CLOSE_POSITION"), 1) << c.bid;
    auto line = journalLines->Lines().back();
    EXPECT_NE(line.find(std::string("\"reason\":\"") + c.reason + "\""), std::string::npos) << line;
    EXPECT_NE(line.find(std::string("\"closing_price\":\"") + c.bid + "\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"profit_percentage\":\"" + closed.Profit + "\""), std::string::npos) << line;
    EXPECT_FALSE(Bot().UpwardMovements.at("BTCUSDC").IsUpward);
  }
}

TEST_F(BotTest, TimesOutOnlyAfterMoreThanTheHoldTime) {
  struct Case {
    std::chrono::nanoseconds held;
    bool closed;
  };
  const Case cases[] = {{30min, false}, {30min + 1ns, true}};
  for (const auto& c : cases) {
    SetUp();
    bot.reset();
    HoldPosition("BTCUSDC", "1");
    SetTicker("BTCUSDC", "100", "100");
    now += c.held;
    Bot().checkExistingPositions();
    EXPECT_EQ(!Bot().Positions.contains("BTCUSDC"), c.closed) << c.held.count();
    EXPECT_EQ(journalLines->Count("\"reason\":\"TIMEOUT\""), c.closed ? 1 : 0);
  }
}

TEST_F(BotTest, TimeoutWinsOverTargetAndWaitsForATickerToClose) {
  HoldPosition("BTCUSDC", "1");
  now += 31min;
  Bot().checkExistingPositions();  // decided without any price
  EXPECT_EQ(logs->Count("No book ticker data for BTCUSDC during position close"), 1);
  EXPECT_EQ(Bot().Positions.at("BTCUSDC").Status, "OPEN");

  SetTicker("BTCUSDC", "150", "150");  // far above the target
  Bot().checkExistingPositions();
  EXPECT_FALSE(Bot().Positions.contains("BTCUSDC"));
  EXPECT_EQ(journalLines->Count("\"reason\":\"TIMEOUT\""), 1);
}

// While a pair's stream is down or not yet refreshed: no sample and no opening; its exits are
// decided on the exchange's REST bid, and without one only the holding time is checked.
TEST_F(BotTest, StalePricesAreNotSampledOrOpenedOnAndExitsUseTheRestBid) {
  struct Case {
    const char* name;
    const char* restBid;  // nullptr: the REST request fails
    std::chrono::minutes held;
    const char* reason;  // nullptr: stays open
  };
  const Case cases[] = {
      {"REST bid inside the band", "100.5", 1min, nullptr},
      {"REST bid at the target", "101", 1min, "PROFIT_TARGET"},
      {"REST bid at the stop", "99", 1min, "STOP_LOSS"},
      {"no REST bid within the hold time", nullptr, 29min, nullptr},
      {"no REST bid past the hold time", nullptr, 31min, "TIMEOUT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    HoldPosition("BTCUSDC", "1");
    SetTicker("BTCUSDC", "150", "150");  // the stale stream bid would be far past the target
    SetTicker("ETHUSDC", "100", "100");
    ob->Find("BTCUSDC")->StaleStreams = 1;
    ob->Find("ETHUSDC")->StaleStreams = 2;
    Bot().updatePriceHistory();
    EXPECT_TRUE(Bot().History["BTCUSDC"].empty());
    EXPECT_TRUE(Bot().History["ETHUSDC"].empty());
    Bot().openPosition(ob->Find("ETHUSDC")->Pair, PricePoint{"100", "100", now});
    EXPECT_FALSE(Bot().Positions.contains("ETHUSDC"));

    if (c.restBid) restTicker = client::BookTicker{"", c.restBid, "1", c.restBid, "1"};
    now += c.held;
    Bot().checkExistingPositions();
    EXPECT_EQ(Bot().Positions.contains("BTCUSDC"), c.reason == nullptr);
    if (!c.reason) {
      EXPECT_EQ(journalLines->Count("CLOSE_POSITION"), 0);
      continue;
    }
    ASSERT_EQ(journalLines->Count("CLOSE_POSITION"), 1);
    EXPECT_EQ(journalLines->Count(std::string("\"reason\":\"") + c.reason + "\""), 1);
    if (c.restBid) {
      EXPECT_EQ(journalLines->Count(std::string("\"closing_price\":\"") + c.restBid + "\""), 1);
    }
  }
}

TEST_F(BotTest, ZeroQuantityInSimulationOpensAndClosesOnlyByTimeout) {
  ob->Config.NormalConfig->USDCAmount = 0.0001;  // far below one BTC step at 100
  Bot().openPosition(Bot().TrackedSymbols[0], PricePoint{"99", "100", now});
  ASSERT_TRUE(Bot().Positions.contains("BTCUSDC"));
  EXPECT_EQ(Bot().Positions.at("BTCUSDC").Quantity, "0.00000");
  EXPECT_EQ(journalLines->Count("OPEN_POSITION"), 1);

  for (const char* bid : {"1000", "1"}) {  // neither target nor stop fires on a zero cost
    SetTicker("BTCUSDC", bid, bid);
    Bot().checkExistingPositions();
    EXPECT_TRUE(Bot().Positions.contains("BTCUSDC")) << bid;
  }
  now += 31min;
  Bot().checkExistingPositions();
  EXPECT_FALSE(Bot().Positions.contains("BTCUSDC"));
  EXPECT_EQ(journalLines->Count("\"reason\":\"TIMEOUT\""), 1);
  EXPECT_TRUE(orders.empty());
}

TEST_F(BotTest, SimulationSendsNothingAndJournalsBookPrices) {
  Bot().openPosition(Bot().TrackedSymbols[1], PricePoint{"599.9", "600.10", now});
  const auto& p = Bot().Positions.at("BNBUSDC");
  EXPECT_EQ(p.EntryPrice, "600.10000000");
  EXPECT_EQ(p.Quantity, "0.024");  // 15 / 600.1 cut to the 0.001 step, 3 decimals
  EXPECT_EQ(logs->Count("Would execute buy order for BNBUSDC: 0.024"), 1);
  auto open = journalLines->Lines().back();
  EXPECT_NE(open.find("\"action\":\"OPEN_POSITION\",\"symbol\":\"BNBUSDC\",\"entry_price\":\"600.10\","
                      "\"quantity\":\"0.024\",\"usdc_amount\":15"),
            std::string::npos)
      << open;

  SetTicker("BNBUSDC", "700", "701");
  Bot().checkExistingPositions();
  EXPECT_EQ(logs->Count("Would execute sell order for BNBUSDC: 0.024"), 1);
  EXPECT_TRUE(orders.empty());
  EXPECT_TRUE(balanceChecks.empty());
}

class LiveTest : public BotTest {
 protected:
  void SetUp() override {
    BotTest::SetUp();
    ob->Config.GeneralConfig->SimulationMode = false;
  }
  void Respond(const std::string& executed, const std::string& quote) {
    response = client::OrderResponse{};
    response.OrderID = 4242;
    response.ClientOrderID = "abc123";
    response.Status = "FILLED";
    response.ExecutedQuantity = executed;
    response.CummulativeQuoteQuantity = quote;
    response.Fills.push_back(client::Fill{"100", executed, "0", "BTC", 1});
  }
};

TEST_F(LiveTest, BuysAndSellsWithExecutedFigures) {
  Respond("0.15000", "15.30");
  Bot().openPosition(Bot().TrackedSymbols[0], PricePoint{"99", "100", now});
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0].side, "BUY");
  EXPECT_EQ(orders[0].quantity, "0.15");
  const auto& p = Bot().Positions.at("BTCUSDC");
  EXPECT_EQ(p.Quantity, "0.15000");
  EXPECT_EQ(p.EntryPrice, "102.00000000");
  ASSERT_EQ(balanceChecks.size(), 1u);
  EXPECT_EQ(balanceChecks[0], (std::vector<std::string>{"BTC", "BNB", "ETH", "USDC"}));
  // The journal keeps the signal's ask.
  EXPECT_EQ(journalLines->Count("\"entry_price\":\"100\""), 1);

  Respond("0.15000", "16.50");
  SetTicker("BTCUSDC", "104", "105");
  Bot().checkExistingPositions();
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[1].side, "SELL");
  EXPECT_EQ(orders[1].quantity, "0.15");
  const auto& closed = Bot().ClosedPositions.at("BTCUSDC").at(0);
  EXPECT_EQ(closed.ClosingPrice, "110.00000000");
  EXPECT_EQ(closed.Profit, "1.200000");  // (110 - 102) * 0.15
  EXPECT_EQ(journalLines->Count("\"closing_price\":\"104\""), 1);
  EXPECT_EQ(balanceChecks.size(), 2u);
}

// A coin priced near a millionth: the entry price's eight decimals (0.00000123) would be 0.4 %
// off, so the realised profit is counted against what the buy really cost.
TEST_F(LiveTest, RealisedProfitCountsWhatTheBuyCostNotItsRoundedPrice) {
  Respond("1000000", "1.23456789");
  Bot().openPosition(Bot().TrackedSymbols[0], PricePoint{"0.00000123", "0.00000124", now});
  ASSERT_EQ(Bot().Positions.at("BTCUSDC").EntryPrice, "0.00000123");
  Respond("1000000", "1.5");
  Bot().closePosition("BTCUSDC", "PROFIT_TARGET");
  ASSERT_EQ(Bot().ClosedPositions.at("BTCUSDC").size(), 1u);
  EXPECT_EQ(Bot().ClosedPositions.at("BTCUSDC")[0].Profit, "0.265432");  // 1.5 - 1.23456789
}

// The commission of the buy is taken in the coin: the sell is for what arrived (cut to the
// step), while the position, the log and the journal keep the executed quantity.
TEST_F(LiveTest, SellsWhatTheBuyDelivered) {
  Respond("0.15000", "15.30");
  response.Fills[0].Commission = "0.00015000";
  Bot().openPosition(Bot().TrackedSymbols[0], PricePoint{"99", "100", now});
  const auto& p = Bot().Positions.at("BTCUSDC");
  EXPECT_EQ(p.Quantity, "0.15000");
  EXPECT_EQ(journalLines->Count("\"quantity\":\"0.15000\""), 1);

  Respond("0.14985", "16.48");
  SetTicker("BTCUSDC", "104", "105");
  Bot().checkExistingPositions();
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[1].side, "SELL");
  EXPECT_EQ(orders[1].quantity, "0.14985");
  EXPECT_FALSE(Bot().Positions.contains("BTCUSDC"));
}

TEST_F(LiveTest, ExecutedBuyWithUnreadableFiguresIsStillTracked) {
  struct Case {
    const char* executed;
    const char* quote;
    const char* quantity;  // nullptr: nothing was bought, no position
    const char* entry;
  };
  const Case cases[] = {
      {"bad", "15.30", "0.15000", "100.00000000"},    // requested quantity, signal's ask
      {"0.14000", "bad", "0.14000", "100.00000000"},  // executed quantity, signal's ask
      {"0.00000", "0.00", nullptr, nullptr},          // nothing filled
  };
  for (const auto& c : cases) {
    SetUp();
    bot.reset();
    Respond(c.executed, c.quote);
    Bot().openPosition(Bot().TrackedSymbols[0], PricePoint{"99", "100", now});
    if (!c.quantity) {
      EXPECT_TRUE(Bot().Positions.empty());
      EXPECT_EQ(journalLines->Count("OPEN_POSITION"), 0);
      continue;
    }
    ASSERT_TRUE(Bot().Positions.contains("BTCUSDC")) << c.executed << " " << c.quote;
    EXPECT_EQ(Bot().Positions.at("BTCUSDC").Quantity, c.quantity);
    EXPECT_EQ(Bot().Positions.at("BTCUSDC").EntryPrice, c.entry);
    EXPECT_EQ(logs->Count("Keeping position for BTCUSDC from buy order 4242"), 1);
    EXPECT_EQ(journalLines->Count("OPEN_POSITION"), 1);
  }
}

TEST_F(LiveTest, FailedBuyRecordsNothing) {
  orderError = utils::Error("code=-2010, msg=Account has insufficient balance (HTTP 400)");
  Bot().openPosition(Bot().TrackedSymbols[0], PricePoint{"99", "100", now});
  EXPECT_TRUE(Bot().Positions.empty());
  EXPECT_EQ(logs->Count("Failed to execute buy order for BTCUSDC: code=-2010"), 1);
  EXPECT_TRUE(balanceChecks.empty());
}

// A refused sell leaves the position open and holding its slot; it is tried again after a
// back-off that doubles (2 s, 4 s, ...), each failure logged at error level with the
// exchange's error, and archived and journalled once sold.
TEST_F(LiveTest, FailedSellIsRetriedWithBackOff) {
  ob->Config.NormalConfig->MaxPositions = 1;
  HoldPosition("BTCUSDC", "0.15000");
  orderError = utils::Error("code=-2010, msg=Account has insufficient balance (HTTP 400)");
  SetTicker("BTCUSDC", "120", "120");
  Bot().History["BNBUSDC"] = Points({"100", "100", "100", "100", "100", "100", "100", "101", "102", "103"});
  for (int second = 0; second < 6; ++second) {
    Bot().processTradingCycle();
    now += 1s;
  }
  // Sells at 0 s and 2 s fail; none in between; no buy while the slot is held.
  EXPECT_EQ(orders.size(), 2u);
  EXPECT_EQ(logs->Count("Failed to execute sell order for BTCUSDC: code=-2010, msg=Account has insufficient balance "
                        "(HTTP 400) (failed 1 times in a row; next attempt in 2 s)"),
            1);
  EXPECT_EQ(logs->Count("(failed 2 times in a row; next attempt in 4 s)"), 1);
  ASSERT_TRUE(Bot().Positions.contains("BTCUSDC"));
  EXPECT_EQ(Bot().Positions.at("BTCUSDC").Status, "OPEN");
  EXPECT_EQ(journalLines->Count("CLOSE_POSITION"), 0);
  EXPECT_TRUE(Bot().ClosedPositions.at("BTCUSDC").empty());

  // At 6 s the sell goes through: archived and journalled once.
  orderError.reset();
  Respond("0.15000", "18.00");
  Bot().checkExistingPositions();
  EXPECT_EQ(orders.size(), 3u);
  EXPECT_FALSE(Bot().Positions.contains("BTCUSDC"));
  ASSERT_EQ(Bot().ClosedPositions.at("BTCUSDC").size(), 1u);
  EXPECT_EQ(Bot().ClosedPositions.at("BTCUSDC")[0].ClosingPrice, "120.00000000");
  EXPECT_EQ(journalLines->Count("CLOSE_POSITION"), 1);
}

TEST_F(LiveTest, ExecutedSellWithUnreadableFiguresIsStillRecorded) {
  HoldPosition("BTCUSDC", "0.15000");
  Respond("bad", "16.50");
  SetTicker("BTCUSDC", "120", "120");
  Bot().checkExistingPositions();
  EXPECT_FALSE(Bot().Positions.contains("BTCUSDC"));
  ASSERT_EQ(Bot().ClosedPositions.at("BTCUSDC").size(), 1u);
  EXPECT_EQ(Bot().ClosedPositions.at("BTCUSDC")[0].ClosingPrice, "120");
  EXPECT_EQ(journalLines->Count("CLOSE_POSITION"), 1);
  EXPECT_EQ(logs->Count("Failed to parse executed quantity for BTCUSDC"), 1);
}

// A buy whose answer is lost is looked up: executed, the position holds the lookup's
// figures and later sells what the fee rate leaves (a lookup has no fills); not known within
// the limit, there is no position, the symbol is halted and nothing more is sent for it.
TEST_F(LiveTest, LostAnswersAreLookedUp) {
  orderError = utils::Error("POST /api/v3/order: receive: end of stream");
  answerLost = true;
  client::OrderResponse filled;
  filled.Status = "FILLED";
  filled.ExecutedQuantity = "0.15000";
  filled.CummulativeQuoteQuantity = "15.30";
  lookup = [&] { return client::OrderReply{filled, {}, false, 0}; };
  Bot().openPosition(Bot().TrackedSymbols[0], PricePoint{"99", "100", now});
  ASSERT_TRUE(Bot().Positions.contains("BTCUSDC"));
  EXPECT_EQ(Bot().Positions.at("BTCUSDC").Quantity, "0.15000");
  EXPECT_EQ(Bot().Positions.at("BTCUSDC").EntryPrice, "102.00000000");
  EXPECT_EQ(orders.size(), 1u);

  orderError.reset();
  Respond("0.14985", "16.48");
  SetTicker("BTCUSDC", "104", "105");
  Bot().checkExistingPositions();
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[1].quantity, "0.14985");  // 0.15 less 0.1 %

  orderError = utils::Error("POST /api/v3/order: code=-1007, msg=Timeout (HTTP 503)");
  lookup = nullptr;
  Bot().openPosition(Bot().TrackedSymbols[2], PricePoint{"99", "100", now});
  EXPECT_FALSE(Bot().Positions.contains("ETHUSDC"));
  EXPECT_TRUE(ob->Find("ETHUSDC")->Halted.load());
  EXPECT_EQ(logs->Count("Outcome of order vm"), 1);
  Bot().openPosition(Bot().TrackedSymbols[2], PricePoint{"99", "100", now});
  EXPECT_EQ(orders.size(), 3u);
}

}  // namespace
}  // namespace trading::test

namespace trading::test {
namespace {

// A simulation with realistic fills buys at the ask and sells at the bid through the simulated
// exchange, each paying its fee; a bid thinner than the position sells part of it, and the rest
// stays held until a later exit sells it. Nothing reaches the exchange.
TEST_F(BotTest, RealisticSimulationFillsAtTheBookWithFeesAndKeepsWhatItCouldNotSell) {
  ob->Config.GeneralConfig->SimulationFills = std::string(utils::kRealisticFills);
  bot = NewTradingBot(ob, journal);
  bot->Now = [this] { return now; };
  auto ticker = [&](const char* bid, const char* bidQty) {
    ob->Find("BTCUSDC")->StoreTicker(
        std::make_shared<const arbitrage::BookTicker>(arbitrage::BookTicker{bid, bidQty, "100", "1"}));
  };
  ticker("99", "1");
  bot->openPosition(ob->Find("BTCUSDC")->Pair, PricePoint{"99", "100", now});
  EXPECT_EQ(logs->Count("Would execute buy order for BTCUSDC: 0.15"), 1);
  const auto& p = bot->Positions.at("BTCUSDC");
  EXPECT_EQ(p.Quantity, "0.15");
  EXPECT_EQ(p.SellQuantity, "0.14985");  // the fee was taken in the coin
  EXPECT_EQ(p.EntryPrice, "100.00000000");

  ticker("102", "0.1");  // the target is met, but the bid holds only 0.1
  bot->checkExistingPositions();
  ASSERT_TRUE(bot->Positions.contains("BTCUSDC"));
  EXPECT_EQ(bot->Positions.at("BTCUSDC").SellQuantity, "0.04985");
  EXPECT_EQ(logs->Count("The sale of BTCUSDC sold 0.1 of 0.14985; the rest stays held"), 1);

  ticker("102", "1");
  bot->checkExistingPositions();
  EXPECT_FALSE(bot->Positions.contains("BTCUSDC"));
  const auto& closed = bot->ClosedPositions.at("BTCUSDC");
  ASSERT_EQ(closed.size(), 2u);
  EXPECT_EQ(closed[0].ClosingPrice, "102.00000000");
  // 0.14985 sold at 102 less the fee, for the 15 the 0.15 cost.
  EXPECT_NEAR(std::stod(closed[0].Profit) + std::stod(closed[1].Profit), 0.14985 * 102 * 0.999 - 15, 2e-6);
  EXPECT_EQ(journalLines->Count("CLOSE_POSITION"), 2);
  EXPECT_TRUE(orders.empty());
  EXPECT_TRUE(balanceChecks.empty());
}

}  // namespace
}  // namespace trading::test
