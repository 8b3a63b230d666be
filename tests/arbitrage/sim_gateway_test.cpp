// The simulated exchange of the grid and normal-mode bots: market orders filled at the book.
#include "arbitrage/sim_gateway.h"

#include <gtest/gtest.h>

#include "arbitrage/orderbook.h"

namespace arbitrage {
namespace {

// One priced symbol, ETHUSDC, with a lot step of 0.01 and a minimum notional of 10.
std::shared_ptr<Orderbook> Book() {
  auto book = std::make_shared<Orderbook>();
  auto s = std::make_shared<Symbol>();
  s->Pair.Base.Symbol = "ETH";
  s->Pair.Quote.Symbol = "USDC";
  s->BasePrecision = 8;
  s->Filter.LotSize.StepSize = "0.01";
  s->Filter.MinNotional = "10";
  book->Add(s);
  // Bid 99 for 2, ask 101 for 0.5.
  s->StoreTicker(std::make_shared<const BookTicker>(BookTicker{"99", "2", "101", "0.5", 0}));
  return book;
}

TEST(SimulatedGateway, FillsAtTheBestLevelWithTheFeeInWhatIsReceived) {
  struct Case {
    const char* what;
    const char* side;
    const char* quantity;
    const char* status;
    const char* executed;
    const char* quote;
    const char* commission;
    const char* commissionAsset;
  };
  // Worked numbers: a sale of 1.5 at the bid of 99 brings 148.5 USDC, and the 0.001 fee on that is
  // 0.1485 USDC. A purchase of 2 against an ask holding only 0.5 fills 0.5 for 50.5 and ends
  // EXPIRED. A sale of 3.456 is held to the bid's 2, for 198.
  const Case cases[] = {
      {"a sale fills at the bid, the fee in the quote", "SELL", "1.5", "FILLED", "1.5", "148.5", "0.1485", "USDC"},
      {"a purchase fills at the ask, the fee in the base", "BUY", "0.25", "FILLED", "0.25", "25.25", "0.00025",
       "ETH"},
      {"a purchase beyond the ask's quantity fills that much", "BUY", "2", "EXPIRED", "0.5", "50.5", "0.0005", "ETH"},
      {"a sale beyond the bid's quantity, cut to the step", "SELL", "3.456", "EXPIRED", "2", "198", "0.198", "USDC"},
  };
  // 0.001 is the fee rate, charged in the asset received.
  const auto gw = SimulatedGateway(Book(), 0.001);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const client::OrderReply r = gw.Place("ETHUSDC", c.side, c.quantity, "vm1-1");
    ASSERT_FALSE(r.err) << r.err.Text();
    EXPECT_FALSE(r.unknown);
    EXPECT_EQ(r.value.Status, c.status);
    EXPECT_EQ(r.value.ClientOrderID, "vm1-1");
    EXPECT_EQ(r.value.ExecutedQty(), c.executed);
    EXPECT_NEAR(std::stod(r.value.CummulativeQuoteQty()), std::stod(c.quote), 1e-9);
    ASSERT_EQ(r.value.Fills.size(), 1u);
    EXPECT_NEAR(std::stod(r.value.Fills[0].Commission), std::stod(c.commission), 1e-12);
    EXPECT_EQ(r.value.Fills[0].CommissionAsset, c.commissionAsset);
    // What the order path reads back as received is the fill less its fee.
    auto [got, err] = ReceivedAmount(r.value, currency::Pair{{"ETH"}, {"USDC"}}, std::string(c.side) == "BUY");
    ASSERT_FALSE(err);
    EXPECT_NEAR(got.Float(), (std::string(c.side) == "BUY" ? std::stod(c.executed) : std::stod(c.quote)) * 0.999,
                1e-9);
  }
}

TEST(SimulatedGateway, RefusesWhatTheExchangeWouldAndKnowsNoOrderAfterwards) {
  const auto book = Book();
  const auto gw = SimulatedGateway(book, 0.001);
  // 0.05 at 99 is below the minimum notional of 10.
  auto small = gw.Place("ETHUSDC", "SELL", "0.05", "vm1-2");
  EXPECT_TRUE(small.err);
  // unknown is false, so the refusal is a definite outcome.
  EXPECT_FALSE(small.unknown);
  EXPECT_NE(small.err.Text().find("below the minimum notional"), std::string::npos) << small.err.Text();
  EXPECT_TRUE(gw.Place("BTCUSDC", "BUY", "1", "vm1-3").err);  // not in the book
  auto empty = std::make_shared<Symbol>();
  empty->Pair = currency::Pair{{"SOL"}, {"USDC"}};
  book->Add(empty);
  EXPECT_TRUE(gw.Place("SOLUSDC", "BUY", "1", "vm1-4").err);  // no price yet

  // A refused placement leaves no order behind, so looking up its client ID gives a definite
  // no-such-order.
  const auto lookup = gw.Lookup("ETHUSDC", "vm1-2");
  EXPECT_TRUE(lookup.NoSuchOrder());
  EXPECT_FALSE(lookup.unknown);
}

}  // namespace
}  // namespace arbitrage
