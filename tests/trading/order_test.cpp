// Market orders of the momentum bot: quantity rounding and text, errors, the order line.
#include "fixture.h"

namespace trading::test {
namespace {

class OrderTest : public BotTest {
 protected:
  void SetUp() override {
    BotTest::SetUp();
    ob->Config.GeneralConfig->SimulationMode = false;
    ob->Config.GeneralConfig->VerboseLogging = false;
    response.ExecutedQuantity = "0.025";
    response.CummulativeQuoteQuantity = "15.00";
    response.Fills.push_back(client::Fill{"600.00", "0.025", "0", "BNB", 7});
  }
};

TEST_F(OrderTest, SendsTheQuantityAtBasePrecisionInPlainText) {
  struct Case {
    const char* step;
    int precision;
    double qty;
    const char* sent;
  };
  const Case cases[] = {
      {"1.00000000", 0, 2.7, "2"},             // precision 0: whole quantities
      {"", 0, 2.7, "3"},                        // no step rule: rounded to nearest at precision 0
      {"0.00001000", 8, 0.0000123456, "0.00001"},  // never 1e-05
      {"0.00000001", 8, 0.00000005, "0.00000005"},  // never 5e-08
      {"0.00100000", 2, 1.2345, "1.23"},
      {"0.00010000", 8, 12345678.9, "12345678.9"},  // never 1.23456789e+07
  };
  for (const auto& c : cases) {
    SetUp();
    bot.reset();
    AddSymbol("XYZ", "USDC", c.precision, c.step);
    currency::Pair pair{currency::Currency{"xyz"}, currency::Currency{"usdc"}};
    auto [r, err] = Bot().NewMarketOrder(pair, "BUY", c.qty);
    ASSERT_FALSE(err) << err.Text();
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].symbol, "XYZUSDC");
    EXPECT_EQ(orders[0].quantity, c.sent) << c.qty;
  }
}

TEST_F(OrderTest, RefusesBeforeSendingWhenTheSymbolOrStepIsBad) {
  AddSymbol("BAD", "USDC", 8, "0");
  struct Case {
    const char* base;
    const char* error;
  };
  const Case cases[] = {
      {"NOPE", "symbol NOPEUSDC not found in orderbook"},
      {"BAD", "failed to apply step size to quantity: "},
  };
  for (const auto& c : cases) {
    auto [r, err] = Bot().NewMarketOrder(currency::Pair{currency::Currency{c.base}, currency::Currency{"USDC"}},
                                         "BUY", 1.0);
    ASSERT_TRUE(err) << c.base;
    EXPECT_EQ(err.Text().rfind(c.error, 0), 0u) << err.Text();
  }
  EXPECT_TRUE(orders.empty());
}

TEST_F(OrderTest, ReturnsTheExchangeErrorUnchanged) {
  orderError = utils::Error("code=-1013, msg=Filter failure: LOT_SIZE (HTTP 400)");
  auto [r, err] = Bot().NewMarketOrder(ob->Find("BNBUSDC")->Pair, "BUY", 0.0);
  EXPECT_EQ(err, *orderError);
  EXPECT_EQ(orders.at(0).quantity, "0");  // a zero quantity is not refused here
  EXPECT_EQ(logs->Count("placed"), 0);
}

TEST_F(OrderTest, LogsTheOrderLine) {
  AddSymbol("BNB", "BTC", 3, "0.00100000");
  auto [r, err] = Bot().NewMarketOrder(ob->Find("BNBBTC")->Pair, "BUY", 0.0251);
  ASSERT_FALSE(err);
  auto lines = logs->Lines();
  ASSERT_EQ(lines.size(), 1u);  // no JSON dump without verbose logging
  // Colours are escaped in the JSON line; the quote asset is named, and the line ends in USDC.
  EXPECT_NE(lines[0].find("BNBBTC\\u001b[39m placed. \\u001b[32mBUY\\u001b[39m 0.025 BNB for 15.00 BTC at price "
                          "600.00 USDC"),
            std::string::npos)
      << lines[0];

  logs->Clear();
  ob->Config.GeneralConfig->VerboseLogging = true;
  Bot().NewMarketOrder(ob->Find("BNBBTC")->Pair, "sell", 0.0251);
  lines = logs->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("executedQty"), std::string::npos) << lines[0];  // the dump comes first
  EXPECT_NE(lines[1].find("\\u001b[31msell\\u001b[39m"), std::string::npos) << lines[1];
}

TEST_F(OrderTest, ReturnsTheResponseWithoutFills) {
  response.Fills.clear();
  response.OrderID = 99;
  auto [r, err] = Bot().NewMarketOrder(ob->Find("BNBUSDC")->Pair, "BUY", 0.025);
  ASSERT_FALSE(err);
  EXPECT_EQ(r.OrderID, 99);
  EXPECT_EQ(logs->Count("at price n/a USDC"), 1);
}

}  // namespace
}  // namespace trading::test
