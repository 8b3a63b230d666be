// Live mode: the market orders behind opening and closing, and what happens when they fail.
#include "fixture.h"

#include <functional>

namespace gridtest {
namespace {

using namespace std::chrono_literals;

class GridLiveTest : public GridBotTest {
 protected:
  void SetUp() override {
    GridBotTest::SetUp();
    config_.GeneralConfig->SimulationMode = false;
    MakeBot();
  }
};

TEST_F(GridLiveTest, BuyAndSellSendStepRoundedQuantities) {
  AddSymbol("SOL", "USDC", "0.00100000", 8);
  SetPrice("SOLUSDC", 7);  // 15 / 7 = 2.142857...
  bot_->openPosition("SOLUSDC", grid_);
  ASSERT_TRUE(bot_->Positions.contains("SOLUSDC"));
  SetPrice("SOLUSDC", 7.5);
  bot_->checkExistingPositions();
  EXPECT_FALSE(bot_->Positions.contains("SOLUSDC"));
  ASSERT_EQ(orders_.size(), 2u);
  EXPECT_EQ(orders_[0].symbol, "SOLUSDC");
  EXPECT_EQ(orders_[0].side, "BUY");
  EXPECT_EQ(orders_[0].quantity, "2.142");
  EXPECT_EQ(orders_[1].side, "SELL");
  EXPECT_EQ(orders_[1].quantity, "2.142");
  // Both responses are logged as indented JSON; the journal has both records.
  int dumps = 0;
  for (const auto& m : Messages("info")) dumps += m.starts_with("{\n\t\"symbol\": \"SOLUSDC\"");
  EXPECT_EQ(dumps, 2);
  EXPECT_EQ(Journal().size(), 2u);
}

TEST_F(GridLiveTest, QuantityIsSentInPlainDecimalForm) {
  AddSymbol("BTC", "USDC", "", 8);
  SetPrice("BTCUSDC", 1500000);  // 15 / 1.5e6 = 0.00001
  bot_->openPosition("BTCUSDC", grid_);
  ASSERT_EQ(orders_.size(), 1u);
  EXPECT_EQ(orders_[0].quantity, "0.00001");
}

TEST_F(GridLiveTest, FailedBuyDropsThePosition) {
  struct Case {
    std::string name;
    std::string step;
    std::optional<utils::Error> exchangeError;
    std::string executed;
    std::string logged;
  } cases[] = {
      {"exchange refuses", "", utils::Error("<APIError> code=-2010, msg=Account has insufficient balance"), "",
       "Failed to execute buy order for ETHUSDC: <APIError> code=-2010, msg=Account has insufficient balance"},
      {"bad step rule", "abc", std::nullopt, "", "Failed to execute buy order for ETHUSDC: "},
      {"zero step", "0", std::nullopt, "", "Failed to execute buy order for ETHUSDC: "},
      {"accepted but nothing filled", "", std::nullopt, "0.00000000",
       "Failed to execute buy order for ETHUSDC: order filled no quantity"},
  };
  for (const auto& c : cases) {
    book_ = std::make_shared<arbitrage::Orderbook>();
    AddSymbol("ETH", "USDC", c.step);
    MakeBot();
    log_ = std::make_shared<CaptureWriter>();
    logger::Log().SetWriter(log_);
    orderError_ = c.exchangeError;
    response_ = {};
    response_.ExecutedQuantity = c.executed;
    SetPrice("ETHUSDC", 3000);
    bot_->openPosition("ETHUSDC", grid_);
    EXPECT_TRUE(bot_->Positions.empty()) << c.name;
    EXPECT_TRUE(Logged("error", c.logged)) << c.name;
    EXPECT_FALSE(Logged("info", "Opened position")) << c.name;
    EXPECT_TRUE(Journal().empty()) << c.name;
  }
}

TEST_F(GridLiveTest, RefusedOrderLogsNull) {
  AddSymbol("ETH", "USDC");
  orderError_ = utils::Error("refused");
  SetPrice("ETHUSDC", 3000);
  bot_->openPosition("ETHUSDC", grid_);
  auto info = Messages("info");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0], "null");
}

// A refused sell leaves the position open and holding its slot; it is tried again after a
// back-off that doubles (2 s, 4 s, ...), each failure logged at error level with the
// exchange's error, and closed and journalled once sold.
TEST_F(GridLiveTest, FailedSellIsRetriedWithBackOff) {
  grid_.MaxPositions = 1;
  AddSymbol("ETH", "USDC");
  AddSymbol("SOL", "USDC");
  bot_->ActiveSymbols = {"ETHUSDC", "SOLUSDC"};
  SetPrice("ETHUSDC", 100);
  bot_->openPosition("ETHUSDC", grid_);
  ASSERT_TRUE(bot_->Positions.contains("ETHUSDC"));

  orderError_ = utils::Error("code=-2010, msg=Account has insufficient balance (HTTP 400)");
  SetPrice("ETHUSDC", 110);
  for (double p : {100, 100, 100, 100, 200}) {  // SOL would open if a slot were free
    SetPrice("SOLUSDC", p);
    bot_->processTradingCycle(grid_);
    now_ += 1s;
  }
  // Sells at 0 s (fails), 2 s (fails), none in between.
  auto sells = [&] {
    int n = 0;
    for (const auto& o : orders_) n += o.side == "SELL";
    return n;
  };
  EXPECT_EQ(sells(), 2);
  EXPECT_EQ(orders_.size(), 3u);  // no buy of SOL while ETH holds the only slot
  EXPECT_TRUE(Logged("error", "Failed to execute sell order for ETHUSDC: code=-2010, msg=Account has insufficient "
                              "balance (HTTP 400) (failed 1 times in a row; next attempt in 2 s)"));
  EXPECT_TRUE(Logged("error", "(failed 2 times in a row; next attempt in 4 s)"));
  ASSERT_TRUE(bot_->Positions.contains("ETHUSDC"));
  EXPECT_EQ(bot_->Positions["ETHUSDC"].Status, "OPEN");
  EXPECT_TRUE(Logged("info", "Grid Trading Status: 1 open positions"));
  EXPECT_EQ(Journal().size(), 1u);  // only the opening

  // At 5 s the back-off (until 6 s) still holds; at 6 s the sell goes through.
  orderError_.reset();
  bot_->processTradingCycle(grid_);
  EXPECT_EQ(sells(), 2);
  now_ += 1s;
  bot_->checkExistingPositions();
  EXPECT_EQ(sells(), 3);
  EXPECT_FALSE(bot_->Positions.contains("ETHUSDC"));
  ASSERT_EQ(Journal().size(), 2u);
  EXPECT_NE(Journal()[1].find(R"("reason":"PROFIT")"), std::string::npos);
}

TEST_F(GridLiveTest, SellThatFillsNothingKeepsThePositionOpen) {
  AddSymbol("ETH", "USDC");
  SetPrice("ETHUSDC", 100);
  bot_->openPosition("ETHUSDC", grid_);
  response_.ExecutedQuantity = "0.00000000";
  response_.Status = "EXPIRED";
  bot_->closePosition("ETHUSDC", "PROFIT", 110, 0.1);
  EXPECT_TRUE(bot_->Positions.contains("ETHUSDC"));
  EXPECT_TRUE(Logged("error", "Failed to execute sell order for ETHUSDC: order filled no quantity"));
}

TEST_F(GridLiveTest, SellsNoMoreThanTheBuyDeliveredAndJournalsTheUnroundedQuantity) {
  // The commission of the buy is taken in the asset bought: the account holds less than
  // the ordered quantity, and a sell of the ordered quantity would be refused forever.
  // The log and the journal keep the position's quantity, size / entry price, unrounded.
  AddSymbol("SOL", "USDC", "0.00100000", 8);
  response_.ExecutedQuantity = "2.14200000";
  response_.Fills = {{"7.00", "2.14200000", "0.00214200", "SOL", 1}};
  SetPrice("SOLUSDC", 7);
  bot_->openPosition("SOLUSDC", grid_);
  ASSERT_TRUE(bot_->Positions.contains("SOLUSDC"));
  const double quantity = 15.0 / 7;
  EXPECT_DOUBLE_EQ(bot_->Positions["SOLUSDC"].Quantity, quantity);
  EXPECT_TRUE(Logged("info", "Opened position: SOLUSDC at 7.000000 USDC (Qty: 2.142857)"));
  ASSERT_EQ(Journal().size(), 1u);
  EXPECT_NE(Journal()[0].find(R"("quantity":)" + arbitrage::PlainFloatText(quantity) + ","), std::string::npos)
      << Journal()[0];

  response_ = {};
  bot_->closePosition("SOLUSDC", "PROFIT", 7.5, 0.07);
  ASSERT_EQ(orders_.size(), 2u);
  EXPECT_EQ(orders_[1].quantity, "2.139");  // 2.142 less 0.002142, cut to the step
  EXPECT_FALSE(bot_->Positions.contains("SOLUSDC"));
  ASSERT_EQ(Journal().size(), 2u);
  EXPECT_NE(Journal()[1].find(R"("quantity":)" + arbitrage::PlainFloatText(quantity) + ","), std::string::npos)
      << Journal()[1];
}

TEST_F(GridLiveTest, CommissionInAnotherAssetKeepsTheQuantity) {
  AddSymbol("XRP", "USDC", "", 8);
  response_.ExecutedQuantity = "6.00000000";
  response_.Fills = {{"2.5", "6.00000000", "0.0001", "BNB", 1}};
  SetPrice("XRPUSDC", 2.5);
  bot_->openPosition("XRPUSDC", grid_);
  EXPECT_EQ(bot_->Positions["XRPUSDC"].Quantity, 6);
}

TEST_F(GridLiveTest, OpenNeverReplacesAHeldPosition) {
  AddSymbol("ETH", "USDC");
  SetPrice("ETHUSDC", 100);
  bot_->openPosition("ETHUSDC", grid_);
  SetPrice("ETHUSDC", 200);
  bot_->openPosition("ETHUSDC", grid_);
  ASSERT_TRUE(bot_->Positions.contains("ETHUSDC"));
  EXPECT_EQ(bot_->Positions["ETHUSDC"].EntryPrice, 100);
  EXPECT_EQ(orders_.size(), 1u);
}

TEST_F(GridLiveTest, OrderForASymbolMissingFromTheBook) {
  auto err = bot_->executeSellOrder("GHOSTUSDC", 1);
  EXPECT_EQ(err.Text(), "symbol GHOSTUSDC not found in orderbook");
  err = bot_->executeBuyOrder("ETHBTC", 1);
  EXPECT_EQ(err.Text(), "unable to parse symbol: ETHBTC");
  EXPECT_TRUE(orders_.empty());
}

// A buy whose answer is lost is looked up: executed, it opens the position (selling what
// the fee rate leaves, as a lookup has no fills); not known within the limit, it opens
// nothing, the symbol is halted and no later cycle sends an order for it. Never sent twice.
TEST_F(GridLiveTest, LostAnswersAreLookedUp) {
  struct Case {
    std::string name;
    std::function<client::OrderReply()> lookup;  // unset: the lookups never answer
    bool opened;
  };
  client::OrderResponse filled;
  filled.Status = "FILLED";
  filled.ExecutedQuantity = "6.00000000";
  filled.CummulativeQuoteQuantity = "15.00000000";
  const Case cases[] = {
      {"executed", [&] { return client::OrderReply{filled, {}, false, 0}; }, true},
      {"unknown", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    book_ = std::make_shared<arbitrage::Orderbook>();
    AddSymbol("XRP", "USDC", "0.01000000", 8);
    MakeBot();
    config_.GeneralConfig->FeeRate = 0.001;
    orders_.clear();
    lookups_ = 0;
    log_ = std::make_shared<CaptureWriter>();
    logger::Log().SetWriter(log_);
    orderError_ = utils::Error("POST /api/v3/order: code=-1007, msg=Timeout (HTTP 503)");
    answerLost_ = true;
    lookup_ = c.lookup;
    SetPrice("XRPUSDC", 2.5);
    bot_->openPosition("XRPUSDC", grid_);
    EXPECT_EQ(orders_.size(), 1u);
    EXPECT_GE(lookups_, 1);
    EXPECT_EQ(bot_->Positions.contains("XRPUSDC"), c.opened);
    EXPECT_EQ(book_->Find("XRPUSDC")->Halted.load(), !c.opened);
    if (c.opened) {
      EXPECT_EQ(bot_->Positions["XRPUSDC"].Quantity, 6);
      EXPECT_DOUBLE_EQ(bot_->Positions["XRPUSDC"].SellQuantity, 5.994);
      continue;
    }
    EXPECT_TRUE(Logged("error", "Outcome of order vm"));
    EXPECT_TRUE(Logged("error", "Failed to execute buy order for XRPUSDC: outcome of order"));
    orderError_.reset();
    bot_->openPosition("XRPUSDC", grid_);
    EXPECT_EQ(orders_.size(), 1u);
  }
}

}  // namespace
}  // namespace gridtest
