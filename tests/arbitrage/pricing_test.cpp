#include <gtest/gtest.h>

#include <cmath>

#include "triangle_fixture.h"

namespace arbitrage {
namespace {

using trifix::Market;

TEST(Pricing, WorkedExampleScalesProfitToTheOrderAmount) {
  struct Case {
    double orderAmount;
    double profit;
  };
  for (Case tc : {Case{100, 3.896}, Case{15, 3.896 * 0.15}, Case{200, 7.792}}) {
    Market m(tc.orderAmount);
    auto [found, profit, err] = m.forward->TestArbitrage(*m.ob);
    EXPECT_FALSE(err) << err.Text();
    EXPECT_TRUE(found);
    EXPECT_NEAR(profit, tc.profit, 1e-9) << tc.orderAmount;
  }
}

TEST(Pricing, ReverseOrientationPaysTheFeeTwice) {
  Market m(100);
  // [ETHUSDC -> ETHBTC -> BTCUSDC]: BUY ETH at 2601, SELL for BTC at 0.0499, SELL at 49990.
  auto reverse = m.Make("ETHUSDC", "BUY", "ETHBTC", "SELL", "BTCUSDC", "SELL");
  double eth = 100.0 / 2601;
  double btc = 0.0499 * eth * 0.999;
  double usdc = 49990 * btc * 0.999;
  auto [found, profit, err] = reverse->SimulateArbitrage(*m.ob);
  EXPECT_FALSE(err);
  EXPECT_FALSE(found);
  EXPECT_NEAR(profit, usdc - 100, 1e-9);
}

TEST(Pricing, BreakEvenCountsAsFoundWithZeroProfit) {
  Market m(100);
  m.ob->Config.GeneralConfig->FeeRate = 0;
  trifix::SetTicker(*m.ob, "ETHUSDC", "2600", "2500");  // 0.04 ETH at 2500 = 100 USDC
  auto [found, profit, err] = m.forward->TestArbitrage(*m.ob);
  EXPECT_FALSE(err);
  EXPECT_TRUE(found);
  EXPECT_EQ(profit, 0);
}

TEST(Pricing, PriceTextsTooLongToCopyArePricedAndKeyedAsWritten) {
  trifix::LogCapture logs;
  Market m(100);
  m.ob->Config.GeneralConfig->VerboseLogging = true;  // the cache is consulted
  m.ob->Config.GeneralConfig->FeeRate = 0;
  const std::string longBid = "2500." + std::string(40, '0');  // same value as "2500"
  trifix::SetTicker(*m.ob, "ETHUSDC", "2600", longBid);
  auto [found, profit, err] = m.forward->TestArbitrage(*m.ob);
  EXPECT_FALSE(err);
  EXPECT_TRUE(found);
  EXPECT_EQ(profit, 0);
  EXPECT_EQ(m.forward->priceCache->Size(), 1u);
  trifix::SetTicker(*m.ob, "ETHUSDC", "2600", "2500");  // another text: another key
  m.forward->TestArbitrage(*m.ob);
  EXPECT_EQ(m.forward->priceCache->Size(), 2u);
}

TEST(Pricing, LegRoundsDownToTheLotStep) {
  Market m;
  auto sym = m.ob->Find("BTCUSDC");
  sym->Filter.LotSize.StepSize = "0.00100000";
  sym->PrepareRules();
  BookTicker t{"49990", "1", "50000", "1", 0};
  auto r = m.forward->PathA->simulatePathWithBookTicker(*m.ob, *sym, t, 95);  // 0.0019 BTC
  EXPECT_FALSE(r.err);
  EXPECT_DOUBLE_EQ(r.executed, 0.001);
  EXPECT_DOUBLE_EQ(r.quote, 50000 * 0.001 * 0.999);
}

TEST(Pricing, FailingLegsReportErrorsAndCacheOnlyPricingFailures) {
  struct Case {
    const char* name;
    std::function<void(Market&)> setup;
    std::string error;  // expected text (prefix)
    size_t cached;      // cache entries afterwards
  };
  std::vector<Case> cases = {
      {"symbol missing", [](Market& m) { m.forward = m.Make("XRPUSDC", "BUY", "ETHBTC", "BUY", "ETHUSDC", "SELL"); },
       "symbol XRPUSDC not found in orderbook", 0},
      {"no ticker",
       [](Market& m) {
         trifix::AddSymbol(*m.ob, "ETH", "BNB");
         m.forward = m.Make("BTCUSDC", "BUY", "ETHBNB", "BUY", "ETHUSDC", "SELL");
       },
       "no price data available for ETHBNB", 0},
      {"unparsable ask", [](Market& m) { trifix::SetTicker(*m.ob, "ETHBTC", "0.05x", "0.0499"); }, "", 1},
      {"bad step size",
       [](Market& m) {
         auto eth = m.ob->Find("ETHBTC");
         eth->Filter.LotSize.StepSize = "abc";
         eth->PrepareRules();
       },
       "", 1},
      {"zero step", [](Market& m) {
         auto eth = m.ob->Find("ETHBTC");
         eth->Filter.LotSize.StepSize = "0.00000000";
         eth->PrepareRules();
       }, "", 1},
      {"infinite ask", [](Market& m) { trifix::SetTicker(*m.ob, "BTCUSDC", "inf", "49990"); },
       "cannot price BUY BTCUSDC", 1},
  };
  trifix::LogCapture logs;
  for (const auto& tc : cases) {
    Market m;
    m.ob->Config.GeneralConfig->VerboseLogging = true;  // the cache is consulted
    tc.setup(m);
    auto [found, profit, err] = m.forward->TestArbitrage(*m.ob);
    ASSERT_TRUE(err) << tc.name;
    EXPECT_EQ(err.Text().rfind(tc.error, 0), 0u) << tc.name << ": " << err.Text();
    EXPECT_FALSE(found) << tc.name;
    EXPECT_EQ(profit, 0) << tc.name;
    EXPECT_EQ(m.forward->priceCache->Size(), tc.cached) << tc.name;
  }
}

TEST(Pricing, CacheHitReturnsTheStoredResultWithoutPricing) {
  trifix::LogCapture logs;
  Market m;
  m.ob->Config.GeneralConfig->VerboseLogging = true;
  // Stored results that pricing could never produce prove no pricing happened.
  for (ArbitrageResult stored : {ArbitrageResult{true, 123.5, utils::Error()},
                                 ArbitrageResult{false, 0, utils::Error("stored failure")}}) {
    m.forward->priceCache->Set(m.KeyOf(*m.forward), stored);
    auto r = m.forward->TestArbitrage(*m.ob);
    EXPECT_EQ(r.found, stored.found);
    EXPECT_EQ(r.profit, stored.profit);
    EXPECT_EQ(r.err, stored.err);
  }
  EXPECT_EQ(m.forward->priceCache->Size(), 1u);
}

// Without verbose logging nothing observable depends on the cache: it is neither read
// nor filled, and every pricing is fresh.
TEST(Pricing, WithoutVerboseLoggingTheCacheIsNotConsulted) {
  Market m;
  const ArbitrageResult fresh = m.forward->TestArbitrage(*m.ob);
  EXPECT_EQ(m.forward->priceCache->Size(), 0u);
  m.forward->priceCache->Set(m.KeyOf(*m.forward), ArbitrageResult{true, 123.5, utils::Error()});
  const ArbitrageResult again = m.forward->TestArbitrage(*m.ob);
  EXPECT_EQ(again.profit, fresh.profit);
  EXPECT_EQ(again.found, fresh.found);
  EXPECT_EQ(m.forward->priceCache->Size(), 1u);
}

TEST(Pricing, QuantitiesDoNotChangeTheKeyButPricesDo) {
  trifix::LogCapture logs;
  Market m;
  m.ob->Config.GeneralConfig->VerboseLogging = true;
  auto first = m.forward->TestArbitrage(*m.ob);
  ASSERT_EQ(m.forward->priceCache->Size(), 1u);
  m.forward->priceCache->Set(m.KeyOf(*m.forward), ArbitrageResult{true, 42, utils::Error()});
  trifix::SetTicker(*m.ob, "ETHBTC", "0.05", "0.0499", "999", "777");
  EXPECT_EQ(m.forward->TestArbitrage(*m.ob).profit, 42);
  EXPECT_EQ(m.forward->priceCache->Size(), 1u);
  trifix::SetTicker(*m.ob, "ETHBTC", "0.050", "0.0499");  // same number, new text: priced again
  EXPECT_NEAR(m.forward->TestArbitrage(*m.ob).profit, first.profit, 1e-12);
  EXPECT_EQ(m.forward->priceCache->Size(), 2u);
}

TEST(Pricing, DebugLinesOnlyWithVerboseLogging) {
  trifix::LogCapture logs;
  Market m;
  m.forward->TestArbitrage(*m.ob);
  m.forward->TestArbitrage(*m.ob);
  EXPECT_EQ(logs.capture->Lines().size(), 0u);

  m.ob->Config.GeneralConfig->VerboseLogging = true;
  trifix::SetTicker(*m.ob, "ETHUSDC", "2602", "2601");
  m.forward->TestArbitrage(*m.ob);  // miss
  m.forward->TestArbitrage(*m.ob);  // hit
  EXPECT_EQ(logs.capture->Count("cache MISS. Key: A[50000/49990] B[0.05/0.0499] C[2602/2601]"), 1u);
  EXPECT_EQ(logs.capture->Count("CALCULATED"), 1u);
  EXPECT_EQ(logs.capture->Count("CACHED"), 1u);
  EXPECT_EQ(logs.capture->Count("Simulated path BUY BTCUSDC with amount 100: executedQty 0.002"), 1u);
  EXPECT_EQ(logs.capture->Count("Triangle [BTCUSDC -> ETHBTC -> ETHUSDC] FINAL CALC: initialAmount=100"), 1u);
}

// An empty book side (price 0) on a leg's trading side skips the cycle as not profitable,
// with or without verbose logging and whatever the lot step: one warning per symbol and
// side when it is met, one info line when the side is priced again, debug lines only
// with verbose logging, and never an execution.
TEST(Pricing, EmptyBookSideSkipsQuietlyAndIsReportedOncePerSymbolAndSide) {
  struct Case {
    const char* name;
    const char* symbol;
    const char* ask;
    const char* bid;
    const char* step;
    const char* side;
  };
  const Case cases[] = {
      {"empty ask of a BUY leg with a step", "BTCUSDC", "0.00000000", "49990", "0.00001000", "ask"},
      {"empty ask of a BUY leg without a step", "BTCUSDC", "0", "49990", "", "ask"},
      {"empty bid of a SELL leg", "ETHUSDC", "2601", "0.00", "0.00010000", "bid"},
  };
  for (const Case& tc : cases) {
    for (bool verbose : {false, true}) {
      SCOPED_TRACE(std::string(tc.name) + (verbose ? ", verbose" : ""));
      trifix::LogCapture logs;
      Market m(100);
      m.ob->Config.GeneralConfig->VerboseLogging = verbose;
      m.ob->Config.GeneralConfig->FeeRate = 0;
      auto sym = m.ob->Find(tc.symbol);
      sym->Filter.LotSize.StepSize = tc.step;
      sym->PrepareRules();
      ASSERT_FALSE(m.ob->UpdateBookTicker(tc.symbol, BookTicker{tc.bid, "1", tc.ask, "1", 1}).err);
      for (int i = 0; i < 3; ++i) {
        auto [found, profit, err] = m.forward->TestArbitrage(*m.ob);
        EXPECT_FALSE(err) << err.Text();
        EXPECT_FALSE(found);
        EXPECT_EQ(profit, 0);
        EXPECT_FALSE(m.forward->TryExecuteTriangle(*m.ob));
      }
      const std::string warning = std::string("Symbol ") + tc.symbol + " has an empty " + tc.side +
                                  " side (price 0): its triangles are skipped until it is priced again.";
      EXPECT_EQ(logs.capture->Count(warning), 1u);
      EXPECT_EQ(logs.capture->Count("\"level\":\"error\""), 0u);
      EXPECT_EQ(logs.capture->Count("skipped - " + std::string(tc.symbol) + " has no " + tc.side + " price"),
                verbose ? 6u : 0u);  // three pricings and three gated evaluations
      EXPECT_EQ(m.forward->priceCache->Size(), 0u);
      EXPECT_EQ(logs.capture->Count("Arbitrage found!"), 0u);

      // Priced again: said once, and the cycle is priced (and profitable) again.
      const std::string back =
          std::string("Symbol ") + tc.symbol + " has a " + tc.side + " price again; its triangles are evaluated again.";
      ASSERT_FALSE(m.ob->UpdateBookTicker(tc.symbol, BookTicker{"1", "1", "1", "1", 2}).err);
      ASSERT_FALSE(m.ob->UpdateBookTicker(tc.symbol, BookTicker{"49990", "1", "50000", "1", 3}).err);
      trifix::SetTicker(*m.ob, "ETHUSDC", "2601", "2600");
      trifix::SetTicker(*m.ob, "BTCUSDC", "50000", "49990");
      EXPECT_EQ(logs.capture->Count(back), 1u);
      EXPECT_TRUE(m.forward->TestArbitrage(*m.ob).found);
      // Empty again: warned again.
      trifix::SetTicker(*m.ob, tc.symbol, tc.ask, tc.bid);
      m.forward->TestArbitrage(*m.ob);
      EXPECT_EQ(logs.capture->Count(warning), 2u);
    }
  }
}

}  // namespace
}  // namespace arbitrage
