// The exit helpers the grid and normal bots share.
#include "arbitrage/exits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arbitrage/orderbook.h"

namespace arbitrage {
namespace {

using namespace std::chrono_literals;

// Each pair is a count of failed sales and the wait expected before the next try: two seconds
// doubled per failure, so 8 failures wait 256s, while 9 failures would be 512s and are held at
// 300s like every larger count.
TEST(ExitsTest, SellRetryWaitDoublesUpToFiveMinutes) {
  const std::pair<int, std::chrono::seconds> cases[] = {{1, 2s},   {2, 4s},   {3, 8s},    {8, 256s},
                                                        {9, 300s}, {40, 300s}, {1000, 300s}};
  // The failure count is streamed into the message so a mismatch names its case.
  for (const auto& [failures, wait] : cases) EXPECT_EQ(SellRetryWait(failures), wait) << failures;
}

// What a sale that sold less than held leaves: the rest stays held while it is still an order
// the symbol's rules allow; less than that is dust, and the sale counts as selling everything.
TEST(ExitsTest, ASaleLeavesARestOnlyWhenItCanStillBeSold) {
  auto sym = std::make_shared<Symbol>();
  sym->Pair = currency::Pair{{"ETH"}, {"USDC"}};
  sym->BasePrecision = 8;
  sym->Filter.LotSize.StepSize = "0.1";
  sym->Filter.MinNotional = "5";
  // The step 0.1 and minimum notional 5 drive every case below.
  sym->PrepareRules();
  // share is the fraction of what was held that the sale counts as sold. For example, 0.3 held and
  // 0.2 executed leaves 0.1, one lot step worth 10 at price 100, which is at least 5, so it stays
  // held and the share is 0.2/0.3. The same rest at price 40 is worth 4, below 5, so the share is
  // 1. Held 0.35 with 0.3 sold leaves 0.05, under one step, so the share is again 1.
  struct Case {
    const char* what;
    double held;
    const char* executed;
    double price;
    double share;
  } cases[] = {
      {"all sold", 0.3, "0.3", 100, 1},
      {"one lot step left (a float difference would cut it to nothing)", 0.3, "0.2", 100, 0.2 / 0.3},
      {"less than a lot step left", 0.35, "0.3", 100, 1},
      {"a rest below the minimum notional", 0.3, "0.2", 40, 1},
      {"nothing sold", 0.3, "0", 100, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_DOUBLE_EQ(SoldShare(*sym, c.held, c.executed, c.price), c.share);
  }
  // SaleRest takes the executed quantity as text, as the exchange reports it.
  EXPECT_DOUBLE_EQ(SaleRest(0.14985, "0.1"), 0.04985);  // exactly, not 0.049850000000000005
}

TEST(ExitsTest, OneLookUpTellsWhatBecameOfTheOrder) {
  struct Case {
    const char* name;
    client::OrderReply reply;
    LookedUp::State state;
  };
  // Builds a reply body with only the status and the executed quantity set.
  auto order = [](const char* status, const char* executed) {
    client::OrderResponse r;
    r.Status = status;
    r.ExecutedQuantity = executed;
    return r;
  };
  // Any executed quantity, even on an expired order, counts as executed. A cancel with nothing
  // executed, or the exchange's -2013 code, counts as not executed. An order still NEW, or a reply
  // whose third field is true with no body, leaves the state unknown.
  const Case cases[] = {
      {"filled", {order("FILLED", "0.5"), {}, false, 0}, LookedUp::State::kExecuted},
      {"expired after a partial fill", {order("EXPIRED", "0.1"), {}, false, 0}, LookedUp::State::kExecuted},
      {"canceled unfilled", {order("CANCELED", "0.00000000"), {}, false, 0}, LookedUp::State::kNotExecuted},
      {"unknown to the exchange", {{}, utils::Error("code=-2013"), false, -2013}, LookedUp::State::kNotExecuted},
      {"still new", {order("NEW", "0"), {}, false, 0}, LookedUp::State::kUnknown},
      {"no answer", {{}, utils::Error("connection reset"), true, 0}, LookedUp::State::kUnknown},
  };
  for (const auto& c : cases) {
    OrderGateway gw;
    std::string asked;
    // Records the symbol and client order id it was asked about, so the test can check that
    // LookUpOnce passes both through as given.
    gw.Lookup = [&](std::string_view symbol, std::string_view id) {
      asked = std::string(symbol) + " " + std::string(id);
      return c.reply;
    };
    LookedUp found = LookUpOnce(gw, "ETHUSDC", "vm1-2");
    EXPECT_EQ(found.state, c.state) << c.name;
    EXPECT_EQ(asked, "ETHUSDC vm1-2") << c.name;
    // An error comes back exactly when the state is unknown or the reply carried one, so "unknown
    // to the exchange" keeps its error even though the outcome is known.
    EXPECT_EQ(static_cast<bool>(found.err), c.state == LookedUp::State::kUnknown || c.reply.err) << c.name;
  }
}

// A halted symbol's coins are still sold, on its own rules (lot step); an order refused by the
// hook before it leaves is not sent and its outcome is known.
TEST(ExitsTest, ExitSaleSellsAHaltedSymbolAndTheHookCanStopAnOrder) {
  Symbol sym;
  sym.Pair = currency::Pair{{"ETH"}, {"USDC"}};
  sym.BasePrecision = 8;
  // With a step of 0.01, the 1.239 sold below is cut down to 1.23.
  sym.Filter.LotSize.StepSize = "0.01000000";
  sym.PrepareRules();
  sym.Halted = true;
  std::vector<std::string> sent;
  OrderGateway gw;
  // The stub records each order as "symbol side quantity" and reports it filled in full.
  gw.Place = [&](std::string_view symbol, std::string_view side, std::string_view quantity, std::string_view) {
    sent.push_back(std::string(symbol) + " " + std::string(side) + " " + std::string(quantity));
    client::OrderResponse r;
    r.Status = "FILLED";
    r.ExecutedQuantity = std::string(quantity);
    return client::OrderReply{r, {}, false, 0};
  };
  OrderOutcome out = ExitSale(gw, sym, 1.239, kGridOrders);
  EXPECT_FALSE(out.err) << out.err.Text();
  EXPECT_EQ(sent, std::vector<std::string>{"ETHUSDC SELL 1.23"});
  // ExitSale sends the order despite the halt and leaves the flag set.
  EXPECT_TRUE(sym.Halted.load());
  // The usual order path still refuses it.
  EXPECT_TRUE(NewMarketOrder(gw, sym, "BUY", 1.0, kGridOrders).err);
  // The refused buy never reached Place.
  EXPECT_EQ(sent.size(), 1u);

  std::vector<std::string> noted;
  // The hook sees each order before it goes to the wrapped gateway; an error it returns stops that
  // order there.
  OrderGateway hooked = WithBeforeSend(gw, [&](std::string_view, std::string_view side, std::string_view,
                                               std::string_view id) {
    noted.push_back(std::string(side) + " " + std::string(id));
    return side == "BUY" ? utils::Error("state file full") : utils::Error();
  });
  // Cleared so that only the hook can refuse the buy.
  sym.Halted = false;
  OrderOutcome refused = NewMarketOrder(hooked, sym, "BUY", 1.0, kGridOrders);
  EXPECT_EQ(refused.err.Text(), "state file full");
  // The order was never sent, so its outcome is known rather than unknown.
  EXPECT_FALSE(refused.unknown);
  OrderOutcome sold = NewMarketOrder(hooked, sym, "SELL", 1.0, kGridOrders);
  EXPECT_FALSE(sold.err);
  ASSERT_EQ(noted.size(), 2u);
  // The hook saw the same client order id the outcome reports.
  EXPECT_EQ(noted[1], "SELL " + sold.clientOrderId);
  // Only the sale reached Place, bringing the count to two.
  EXPECT_EQ(sent.size(), 2u);
}

}  // namespace
}  // namespace arbitrage
