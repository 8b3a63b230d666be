// Exits, console lines and journal records of positions, in simulation mode.
#include "fixture.h"

namespace gridtest {
namespace {

using namespace std::chrono_literals;

// The journal line without its time stamp.
std::string WithoutTime(std::string line) {
  // Finds the key ",\"time\":\"" (nine characters) and the quote that closes its value; a line
  // without that key is returned unchanged.
  auto pos = line.find(",\"time\":\"");
  // The erase length runs from the comma through the closing quote, so `{"a":1,"time":"T","b":2}`
  // becomes `{"a":1,"b":2}` and records can be compared exactly.
  if (pos != std::string::npos) line.erase(pos, line.find('"', pos + 9) + 1 - pos);
  return line;
}

// With entry 100, a 2 % target and a 1 % stop, the cases pin each bound. 102 and 99 close while
// 101.99 and 99.01 do not. Exactly 30 minutes stays open and one nanosecond more times out. Past
// two hours, a price beyond the target or the stop is journalled with that price reason rather
// than TIMEOUT.
TEST_F(GridBotTest, ExitRulesInOrder) {
  // Entry at 100, target 2 %, stop 1 %, hold 30 minutes.
  struct Case {
    std::string name;
    double current;
    std::chrono::nanoseconds held;
    std::string reason;  // "" stays open
  } cases[] = {
      {"exactly the target", 102, 1min, "PROFIT"},
      {"just below the target", 101.99, 1min, ""},
      {"exactly minus the stop", 99, 1min, "STOP_LOSS"},
      {"just above minus the stop", 99.01, 1min, ""},
      {"exactly the hold time", 100.5, 30min, ""},
      {"just past the hold time", 100.5, 30min + 1ns, "TIMEOUT"},
      {"profit wins over timeout", 103, 2h, "PROFIT"},
      {"stop loss wins over timeout", 90, 2h, "STOP_LOSS"},
  };
  // Each case gets a new book and bot, so no position or price is carried over from the previous
  // case.
  for (const auto& c : cases) {
    book_ = std::make_shared<arbitrage::Orderbook>();
    AddSymbol("BTC", "USDC");
    MakeBot();
    // A fresh capture for the journal per case, so one line means only the opening was recorded
    // and two mean a close followed.
    journalLines_ = std::make_shared<CaptureWriter>();
    journal_->SetWriter(journalLines_);
    SetPrice("BTCUSDC", 100);
    bot_->openPosition("BTCUSDC", grid_);
    ASSERT_TRUE(bot_->Positions.contains("BTCUSDC")) << c.name;
    SetPrice("BTCUSDC", c.current);
    // Advances the fixture clock that the bot reads, which is what the hold-time rule measures
    // against.
    now_ += c.held;
    bot_->checkExistingPositions();
    EXPECT_EQ(bot_->Positions.contains("BTCUSDC"), c.reason.empty()) << c.name;
    auto lines = Journal();
    if (c.reason.empty()) {
      EXPECT_EQ(lines.size(), 1u) << c.name;
    } else {
      ASSERT_EQ(lines.size(), 2u) << c.name;
      // The second record is the close, and its reason must be the one the case expects.
      EXPECT_NE(lines[1].find("\"reason\":\"" + c.reason + "\""), std::string::npos) << c.name << lines[1];
    }
  }
}

// With the ticker emptied, the position is left alone even ten hours past its 30-minute hold.
TEST_F(GridBotTest, PositionWithoutPriceIsNotExamined) {
  AddSymbol("BTC", "USDC");
  SetPrice("BTCUSDC", 100);
  bot_->openPosition("BTCUSDC", grid_);
  SetTicker("BTCUSDC", "", "");
  now_ += 10h;
  bot_->checkExistingPositions();
  EXPECT_TRUE(bot_->Positions.contains("BTCUSDC"));
}

// While a symbol's stream is down or not yet refreshed its stream prices are not used: no
// sample, no opening; exits are decided on the exchange's REST price instead, and without one
// only the holding time is checked (simulation then closes at the last price seen).
TEST_F(GridBotTest, StalePricesAreNotSampledOrOpenedOnAndExitsUseTheRestPrice) {
  struct Case {
    std::string name;
    std::optional<double> rest;  // unset: the REST request fails
    std::chrono::minutes held;
    std::string reason;  // "" stays open
    double price;        // of the close
  } cases[] = {
      {"REST price inside the band", 100.5, 1min, "", 0},
      {"REST price at the target", 102, 1min, "PROFIT", 102},
      {"REST price at the stop", 98, 1min, "STOP_LOSS", 98},
      {"no REST price, within the hold time", std::nullopt, 29min, "", 0},
      {"no REST price, past the hold time", std::nullopt, 31min, "TIMEOUT", 200},
  };
  // Each case rebuilds the book, the bot, the journal capture and the list of REST requests, so
  // counts start from zero.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    book_ = std::make_shared<arbitrage::Orderbook>();
    auto btc = AddSymbol("BTC", "USDC");
    AddSymbol("ETH", "USDC");
    MakeBot();
    journalLines_ = std::make_shared<CaptureWriter>();
    journal_->SetWriter(journalLines_);
    fetched_.clear();
    bot_->ActiveSymbols = {"BTCUSDC", "ETHUSDC"};
    SetPrice("BTCUSDC", 100);
    SetPrice("ETHUSDC", 100);
    bot_->openPosition("BTCUSDC", grid_);
    ASSERT_TRUE(bot_->Positions.contains("BTCUSDC"));

    // Marking both symbols' streams stale makes their stream prices unusable for sampling, opening
    // and exits.
    btc->StaleStreams = 1;
    book_->Find("ETHUSDC")->StaleStreams = 1;
    // 200 is 100 % above the entry, so a close here would show the stream price had been used.
    SetPrice("BTCUSDC", 200);  // the stale stream price would be far past the target
    bot_->updatePriceHistory();
    // No sample is recorded for either stale symbol.
    EXPECT_TRUE(bot_->PriceHistory["BTCUSDC"].empty());
    EXPECT_TRUE(bot_->PriceHistory["ETHUSDC"].empty());
    bot_->openPosition("ETHUSDC", grid_);
    // ETH has a stream price of 100 but is stale, so it is not opened.
    EXPECT_FALSE(bot_->Positions.contains("ETHUSDC"));

    // With no REST ticker set, the REST request fails; only the cases with a price install one.
    restTicker_.reset();
    if (c.rest) SetRestPrice(*c.rest);
    now_ += c.held;
    bot_->checkExistingPositions();
    // Only BTCUSDC is fetched, because it is the only held position; ETH, held by nothing, costs
    // no request.
    EXPECT_EQ(fetched_, std::vector<std::string>{"BTCUSDC"});
    EXPECT_EQ(bot_->Positions.contains("BTCUSDC"), c.reason.empty());
    if (!c.rest) {
      EXPECT_TRUE(Logged("warn", "No fresh price for BTCUSDC"));
    }
    auto lines = Journal();
    if (c.reason.empty()) {
      EXPECT_EQ(lines.size(), 1u);
      continue;
    }
    ASSERT_EQ(lines.size(), 2u);
    // The close is journalled at the REST price when there is one (102 or 98); without one, the
    // TIMEOUT close uses 200, the last stream price seen.
    EXPECT_NE(lines[1].find("\"price\":" + arbitrage::PlainFloatText(c.price) + ","), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("\"reason\":\"" + c.reason + "\""), std::string::npos) << lines[1];
  }
}

// From four positions entered at 100: AAA at 110 and DDD at 120 pass the 2 % target, CCC at 50
// hits the stop, and BBB stays. The journal holds four openings plus three closes, which is seven,
// so no position was skipped while others were removed.
TEST_F(GridBotTest, CheckVisitsEveryPositionWhileClosingSome) {
  for (auto s : {"AAA", "BBB", "CCC", "DDD"}) {
    AddSymbol(s, "USDC");
    SetPrice(std::string(s) + "USDC", 100);
    bot_->openPosition(std::string(s) + "USDC", grid_);
  }
  SetPrice("AAAUSDC", 110);
  SetPrice("CCCUSDC", 50);
  SetPrice("DDDUSDC", 120);
  bot_->checkExistingPositions();
  EXPECT_EQ(bot_->Positions.size(), 1u);
  EXPECT_TRUE(bot_->Positions.contains("BBBUSDC"));
  EXPECT_EQ(Journal().size(), 7u);
}

TEST_F(GridBotTest, SimulationOpenAndCloseLinesAndJournal) {
  AddSymbol("XRP", "USDC");
  SetPrice("XRPUSDC", 2.5);
  bot_->openPosition("XRPUSDC", grid_);
  ASSERT_TRUE(bot_->Positions.contains("XRPUSDC"));
  const auto& pos = bot_->Positions["XRPUSDC"];
  // 15 USDC at 2.5 buys 6 units, and the hold time, target and stop come from the grid defaults.
  EXPECT_EQ(pos.Quantity, 6);
  EXPECT_EQ(pos.BaseAsset, "XRP");
  EXPECT_EQ(pos.QuoteAsset, "USDC");
  EXPECT_EQ(pos.Status, "OPEN");
  EXPECT_EQ(pos.EntryTime, now_);
  EXPECT_EQ(pos.MaxHoldTime, std::chrono::minutes(30));
  EXPECT_EQ(pos.TargetProfit, 0.02);
  EXPECT_EQ(pos.StopLoss, 0.01);
  // The escape sequences colour BUY green and then reset the foreground to the default.
  EXPECT_TRUE(Logged("info", "\x1b[32mBUY\x1b[39m Opened position: XRPUSDC at 2.500000 USDC (Qty: 6.000000)"));

  // The P/L fraction passed in gives +1.25 %, and 6 × (2.53125 − 2.5) = 0.1875 USDC, which equals
  // 15 × 0.0125 and is printed rounded as +0.19.
  bot_->closePosition("XRPUSDC", "PROFIT", 2.53125, 0.0125);
  EXPECT_FALSE(bot_->Positions.contains("XRPUSDC"));
  EXPECT_TRUE(Logged("info",
                     "\x1b[32mSELL\x1b[39m Closed position: XRPUSDC at 2.531250 USDC (P/L: \x1b[32m+1.25%\x1b[39m / "
                     "\x1b[32m+0.19 USDC\x1b[39m) - Reason: PROFIT"));
  EXPECT_TRUE(orders_.empty());  // simulation never sends an order

  auto lines = Journal();
  ASSERT_EQ(lines.size(), 2u);
  // Records are compared whole once the time stamp is removed, so field order and number
  // formatting are fixed.
  EXPECT_EQ(WithoutTime(lines[0]),
            "{\"level\":\"info\",\"action\":\"BUY\",\"symbol\":\"XRPUSDC\",\"price\":2.5,\"quantity\":6,"
            "\"amount\":15,\"message\":\"Position opened\"}\n");
  EXPECT_EQ(WithoutTime(lines[1]),
            "{\"level\":\"info\",\"action\":\"SELL\",\"symbol\":\"XRPUSDC\",\"price\":2.53125,\"quantity\":6,"
            "\"profit_loss_pct\":1.25,\"profit_loss_usdc\":0.1875,\"reason\":\"PROFIT\","
            "\"message\":\"Position closed\"}\n");
}

// A loss and an exact zero are both coloured red, so only a positive P/L is green. The zero case
// still prints a plus sign, and −0.004 of 15 USDC shows as −0.06.
TEST_F(GridBotTest, CloseColoursByProfitSign) {
  struct Case {
    double pl;
    std::string line;
  } cases[] = {
      {-0.004, "\x1b[31mSELL\x1b[39m Closed position: BTCUSDC at 99.600000 USDC (P/L: \x1b[31m-0.40%\x1b[39m / "
               "\x1b[31m-0.06 USDC\x1b[39m) - Reason: STOP_LOSS"},
      {0, "\x1b[31mSELL\x1b[39m Closed position: BTCUSDC at 99.600000 USDC (P/L: \x1b[31m+0.00%\x1b[39m / "
          "\x1b[31m+0.00 USDC\x1b[39m) - Reason: STOP_LOSS"},
  };
  // The symbol is added once; each case opens and then closes the position, so the next case's
  // open finds no held position.
  AddSymbol("BTC", "USDC");
  for (const auto& c : cases) {
    SetPrice("BTCUSDC", 100);
    bot_->openPosition("BTCUSDC", grid_);
    bot_->closePosition("BTCUSDC", "STOP_LOSS", 99.6, c.pl);
    EXPECT_TRUE(Logged("info", c.line)) << c.pl;
  }
}

TEST_F(GridBotTest, OpenNeedsAPriceAndAParsableSymbol) {
  AddSymbol("ETH", "BTC");
  AddSymbol("BTC", "USDC");
  // Without a ticker the open does nothing and writes no log line at all.
  bot_->openPosition("BTCUSDC", grid_);  // no ticker yet: silently nothing
  EXPECT_TRUE(bot_->Positions.empty());
  EXPECT_TRUE(Messages().empty());
  SetPrice("ETHBTC", 0.05);
  // ETHBTC is in the book but neither ends in USDC nor is a table entry, so parsing fails and the
  // error is logged.
  bot_->openPosition("ETHBTC", grid_);
  EXPECT_TRUE(bot_->Positions.empty());
  EXPECT_TRUE(Logged("error", "Failed to parse symbol ETHBTC: unable to parse symbol: ETHBTC"));
  // Closing a symbol with no position writes no journal record.
  bot_->closePosition("NONEUSDC", "PROFIT", 1, 1);  // no position: nothing
  EXPECT_TRUE(Journal().empty());
}

}  // namespace
}  // namespace gridtest

namespace gridtest {
namespace {

// A simulation with realistic fills buys at the ask and sells at the bid through the simulated
// exchange, each paying its fee, and journals what the coins really cost and brought; a bid
// thinner than the position sells part of it and the rest stays held. Nothing reaches the
// exchange.
TEST_F(GridBotTest, RealisticSimulationFillsAtTheBookWithFeesAndKeepsWhatItCouldNotSell) {
  config_.GeneralConfig->SimulationFills = std::string(utils::kRealisticFills);
  // The bot is built here after the fills setting is changed, and its clock is wired to the
  // fixture's clock.
  bot_ = grid::NewGridTradingBot(config_, nullptr, book_, journal_);
  bot_->Now = [this] { return now_; };
  AddSymbol("SOL", "USDC", "0.01");
  auto ticker = [&](const char* bid, const char* bidQty, const char* ask) {
    book_->Find("SOLUSDC")->StoreTicker(
        std::make_shared<const arbitrage::BookTicker>(arbitrage::BookTicker{bid, bidQty, ask, "100", 0}));
  };
  // The mid of 9.9 and 10.1 is 10, and 15 / 10 = 1.5 is ordered. The buy fills at the ask of 10.1,
  // so the cost is 15.15, and the 0.1 % fee taken in SOL leaves 1.4985 to sell.
  ticker("9.9", "100", "10.1");  // mid 10: 1.5 ordered
  bot_->openPosition("SOLUSDC", grid_);
  ASSERT_TRUE(bot_->Positions.contains("SOLUSDC"));
  EXPECT_DOUBLE_EQ(bot_->Positions["SOLUSDC"].EntryPrice, 10.1);
  EXPECT_DOUBLE_EQ(bot_->Positions["SOLUSDC"].SellQuantity, 1.5 * 0.999);
  EXPECT_TRUE(Logged("info", "Opened position: SOLUSDC at 10.100000 USDC (Qty: 1.500000)"));

  // The bid shows a size of 1, so a close sells only 1 and leaves 0.4985 held.
  ticker("10.5", "1", "10.7");  // only 1 of the 1.4985 held sells at the bid
  bot_->closePosition("SOLUSDC", "PROFIT", 10.6, 0.05);
  ASSERT_TRUE(bot_->Positions.contains("SOLUSDC"));
  EXPECT_NEAR(bot_->Positions["SOLUSDC"].SellQuantity, 0.4985, 1e-12);
  // With a deep bid, 0.4985 cut to the 0.01 step sells 0.49; the 0.0085 left is below the step and
  // the position is dropped.
  ticker("10.5", "100", "10.7");
  bot_->closePosition("SOLUSDC", "PROFIT", 10.6, 0.05);
  EXPECT_FALSE(bot_->Positions.contains("SOLUSDC"));  // 1.49 sold in all; 0.0085 is dust

  const auto lines = Journal();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find(R"("price":10.1,"quantity":1.5,"amount":15.15)"), std::string::npos) << lines[0];
  double usdc = 0;
  for (int i : {1, 2}) {
    EXPECT_NE(lines[i].find(R"("price":10.5,)"), std::string::npos) << lines[i];
    // 19 is the length of the key "profit_loss_usdc": plus its quotes and colon, and stod reads
    // the number up to the following comma.
    const auto at = lines[i].find(R"("profit_loss_usdc":)") + 19;
    usdc += std::stod(lines[i].substr(at));
  }
  // The two closes together must report 1.49 sold at 10.5 less the 0.1 % fee, minus the 15.15
  // paid.
  EXPECT_NEAR(usdc, 1.49 * 10.5 * 0.999 - 15.15, 1e-9);
  EXPECT_TRUE(orders_.empty());
}

}  // namespace
}  // namespace gridtest
