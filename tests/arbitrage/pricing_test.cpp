#include <gtest/gtest.h>

#include <cmath>

#include "triangle_fixture.h"

namespace arbitrage {
namespace {

using trifix::Market;

// The worked example priced as the exchange fills it, at the order amount: 100 USDC buys 0.002
// BTC, of which 0.001998 arrives; that buys 0.03996 ETH, of which 0.03992004 arrives; sold at
// 2600 less the fee, 103.688311896 USDC come back. Without steps the figure scales with the amount.
TEST(Pricing, WorkedExamplePaysTheFeeOnEveryLegAtTheOrderAmount) {
  struct Case {
    double orderAmount;
    double profit;
  };
  for (Case tc : {Case{100, 3.688311896}, Case{15, 3.688311896 * 0.15}, Case{40, 3.688311896 * 0.4}}) {
    for (bool verbose : {false, true}) {
      trifix::LogCapture logs;
      Market m(tc.orderAmount);
      m.ob->Config.GeneralConfig->VerboseLogging = verbose;
      auto [found, profit, err, priced] = m.forward->TestArbitrage(*m.ob);
      EXPECT_FALSE(err) << err.Text();
      EXPECT_TRUE(found);
      EXPECT_TRUE(priced);
      EXPECT_NEAR(profit, tc.profit, 1e-9) << tc.orderAmount;
    }
  }
}

TEST(Pricing, ReverseOrientationPaysTheFeeOnEveryLeg) {
  Market m(100);
  // [ETHUSDC -> ETHBTC -> BTCUSDC]: BUY ETH at 2601, SELL for BTC at 0.0499, SELL at 49990.
  auto reverse = m.Make("ETHUSDC", "BUY", "ETHBTC", "SELL", "BTCUSDC", "SELL");
  double eth = 100.0 / 2601 * 0.999;
  double btc = 0.0499 * eth * 0.999;
  double usdc = 49990 * btc * 0.999;
  auto [found, profit, err, priced] = reverse->SimulateArbitrage(*m.ob);
  EXPECT_FALSE(err);
  EXPECT_FALSE(found);
  EXPECT_TRUE(priced);
  EXPECT_NEAR(profit, usdc - 100, 1e-9);
}

TEST(Pricing, BreakEvenCountsAsFoundWithZeroProfit) {
  Market m(128);
  m.ob->Config.GeneralConfig->FeeRate = 0;
  // 128 USDC buy 2 BTC, that buy 4 ETH, sold for 128 USDC (every figure exact).
  trifix::SetTicker(*m.ob, "BTCUSDC", "64", "63", "10", "10");
  trifix::SetTicker(*m.ob, "ETHBTC", "0.5", "0.49", "10", "10");
  trifix::SetTicker(*m.ob, "ETHUSDC", "33", "32", "10", "10");
  auto [found, profit, err, priced] = m.forward->TestArbitrage(*m.ob);
  EXPECT_FALSE(err);
  EXPECT_TRUE(found);
  EXPECT_EQ(profit, 0);
}

TEST(Pricing, PriceTextsTooLongToCopyArePricedAndKeyedAsWritten) {
  trifix::LogCapture logs;
  Market m(128);
  m.ob->Config.GeneralConfig->VerboseLogging = true;  // the cache is consulted
  m.ob->Config.GeneralConfig->FeeRate = 0;
  trifix::SetTicker(*m.ob, "BTCUSDC", "64", "63", "10", "10");
  trifix::SetTicker(*m.ob, "ETHBTC", "0.5", "0.49", "10", "10");
  const std::string longBid = "32." + std::string(40, '0');  // same value as "32"
  trifix::SetTicker(*m.ob, "ETHUSDC", "33", longBid, "10", "10");
  auto [found, profit, err, priced] = m.forward->TestArbitrage(*m.ob);
  EXPECT_FALSE(err);
  EXPECT_TRUE(found);
  EXPECT_EQ(profit, 0);
  EXPECT_EQ(m.forward->priceCache->Size(), 1u);
  trifix::SetTicker(*m.ob, "ETHUSDC", "33", "32", "10", "10");  // another text: another key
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
  EXPECT_DOUBLE_EQ(r.quote, 50);  // the USDC spent: 45 of the 95 stay unspent
  EXPECT_DOUBLE_EQ(r.spent, 50);
  EXPECT_DOUBLE_EQ(r.received, 0.001 * 0.999);  // the fee comes out of the BTC received
  EXPECT_EQ(r.refusal, LegRefusal::kNone);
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
    auto [found, profit, err, priced] = m.forward->TestArbitrage(*m.ob);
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

// The key holds what the pricing reads: the six price texts and the quantity at the side each
// leg trades (ETHBTC is bought: its ask quantity counts, its bid quantity does not).
TEST(Pricing, TheKeyHoldsThePricesAndTheQuantitiesTheLegsTrade) {
  trifix::LogCapture logs;
  Market m;
  m.ob->Config.GeneralConfig->VerboseLogging = true;
  auto first = m.forward->TestArbitrage(*m.ob);
  ASSERT_EQ(m.forward->priceCache->Size(), 1u);
  m.forward->priceCache->Set(m.KeyOf(*m.forward), ArbitrageResult{true, 42, utils::Error()});
  trifix::SetTicker(*m.ob, "ETHBTC", "0.05", "0.0499", "1", "777");  // another bid quantity
  EXPECT_EQ(m.forward->TestArbitrage(*m.ob).profit, 42);
  EXPECT_EQ(m.forward->priceCache->Size(), 1u);
  trifix::SetTicker(*m.ob, "ETHBTC", "0.05", "0.0499", "999", "777");  // another ask quantity
  EXPECT_NEAR(m.forward->TestArbitrage(*m.ob).profit, first.profit, 1e-12);
  EXPECT_EQ(m.forward->priceCache->Size(), 2u);
  trifix::SetTicker(*m.ob, "ETHBTC", "0.050", "0.0499", "999", "777");  // same number, new text
  EXPECT_NEAR(m.forward->TestArbitrage(*m.ob).profit, first.profit, 1e-12);
  EXPECT_EQ(m.forward->priceCache->Size(), 3u);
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
  // The figures of the order amount (15 USDC), the fee out of what each leg receives.
  EXPECT_EQ(logs.capture->Count("Simulated path BUY BTCUSDC with amount 15: executedQty 0.0003 - quoteQty 14.99999"), 1u);
  EXPECT_EQ(logs.capture->Count("Triangle [BTCUSDC -> ETHBTC -> ETHUSDC] after path BTCUSDC: amount=0.000299"), 1u);
  EXPECT_EQ(logs.capture->Count("Triangle [BTCUSDC -> ETHBTC -> ETHUSDC] FINAL CALC: initialAmount=14.99999"), 1u);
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
        auto [found, profit, err, priced] = m.forward->TestArbitrage(*m.ob);
        EXPECT_FALSE(err) << err.Text();
        EXPECT_FALSE(found);
        EXPECT_EQ(profit, 0);
        EXPECT_FALSE(m.forward->TryExecuteTriangle(*m.engine));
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

// Triangles that a pricing at 5000 USDC with the fee on selling legs only called profitable,
// and what they really bring at the 15 USDC traded: each fault of that pricing shown on its
// own, and controls that pay after everything. Priced from the numbers (verbose off) and
// from the texts through the cache (verbose on) alike.
TEST(Pricing, OnlyWhatPaysAtTheTradedSizeIsFound) {
  struct Case {
    const char* name;
    std::function<void(Market&)> setup;
    bool found;
    bool priced;
    double profit;  // when priced
  };
  const double keep3 = 0.999 * 0.999 * 0.999;
  auto rule = [](Market& m, const char* key, std::function<void(ExchangeFilter&)> set) {
    auto s = m.ob->Find(key);
    set(s->Filter);
    s->PrepareRules();
  };
  const std::vector<Case> cases = {
      {"fee on every leg: +0.25 % before fees is a loss after three",
       [](Market& m) { trifix::SetTicker(*m.ob, "ETHUSDC", "2507", "2506.25"); }, false, true,
       15 * 1.0025 * keep3 - 15},
      {"rounding at 15 USDC: 0.006 of 0.006012 ETH bought, the rest left behind",
       [&](Market& m) {
         m.ob->Config.GeneralConfig->FeeRate = 0;
         trifix::SetTicker(*m.ob, "ETHBTC", "0.0499", "0.0498");
         trifix::SetTicker(*m.ob, "ETHUSDC", "2498", "2497.5");
         rule(m, "ETHBTC", [](ExchangeFilter& f) { f.LotSize.StepSize = "0.00100000"; });
       },
       false, true, 0.006 * 2497.5 - 15},
      {"a leg under the minimum notional",
       [&](Market& m) {
         rule(m, "ETHUSDC", [](ExchangeFilter& f) { f.MinNotional = "20.00000000"; });
         trifix::SetTicker(*m.ob, "ETHUSDC", "2700", "2699");
       },
       false, false, 0},
      {"a leg under the minimum quantity",
       [&](Market& m) {
         rule(m, "BTCUSDC", [](ExchangeFilter& f) { f.LotSize.MinQty = "0.00100000"; });
         trifix::SetTicker(*m.ob, "ETHUSDC", "2700", "2699");
       },
       false, false, 0},
      {"a leg over the maximum quantity of market orders",
       [&](Market& m) {
         rule(m, "ETHBTC", [](ExchangeFilter& f) { f.MarketLotSize.MaxQty = "0.00100000"; });
         trifix::SetTicker(*m.ob, "ETHUSDC", "2700", "2699");
       },
       false, false, 0},
      {"a leg over the quantity at the best price",
       [](Market& m) {
         trifix::SetTicker(*m.ob, "BTCUSDC", "50000", "49990", "0.0001", "5");
         trifix::SetTicker(*m.ob, "ETHUSDC", "2700", "2699");
       },
       false, false, 0},
      {"control: +3.8 % before fees pays after all three",
       [](Market& m) { trifix::SetTicker(*m.ob, "ETHUSDC", "2700", "2699"); }, true, true,
       15 * (2699.0 / 2500) * keep3 - 15},
      {"control: a snapshot price with no quantity caps nothing",
       [](Market& m) {
         trifix::SetTicker(*m.ob, "BTCUSDC", "50000", "49990", "", "");
         trifix::SetTicker(*m.ob, "ETHUSDC", "2700", "2699");
       },
       true, true, 15 * (2699.0 / 2500) * keep3 - 15},
  };
  for (const Case& tc : cases) {
    for (bool verbose : {false, true}) {
      SCOPED_TRACE(std::string(tc.name) + (verbose ? ", verbose" : ""));
      trifix::LogCapture logs;
      Market m(15);
      m.ob->Config.GeneralConfig->VerboseLogging = verbose;
      tc.setup(m);
      auto [found, profit, err, priced] = m.forward->TestArbitrage(*m.ob);
      EXPECT_FALSE(err) << err.Text();
      EXPECT_EQ(found, tc.found);
      EXPECT_EQ(priced, tc.priced);
      EXPECT_NEAR(profit, tc.profit, 1e-9);
      EXPECT_FALSE(m.forward->TryExecuteTriangle(*m.engine));
      EXPECT_EQ(logs.capture->Count("Arbitrage found!"), tc.found && profit > Triangle::kProfitThreshold ? 1u : 0u);
      if (verbose && !tc.priced) {
        EXPECT_GE(logs.capture->Count("not executable at 15 USDC"), 1u);
      }
    }
  }
}

// A leg with no price yet skips its triangle quietly, and the symbol's other triangles are
// still evaluated on the same update.
TEST(Pricing, AnUnpricedLegSkipsOnlyItsOwnTriangle) {
  trifix::LogCapture logs;
  Market m(15);
  trifix::AddSymbol(*m.ob, "ETH", "BNB");
  trifix::AddSymbol(*m.ob, "BNB", "USDC");
  auto unpriced = m.Make("BNBUSDC", "BUY", "ETHBNB", "BUY", "ETHUSDC", "SELL");
  auto r = unpriced->TestArbitrage(*m.ob);
  EXPECT_FALSE(r.err) << r.err.Text();
  EXPECT_FALSE(r.found);
  EXPECT_FALSE(r.priced);

  auto sym = m.ob->Find("ETHUSDC");
  m.engine->Attach(*sym, unpriced.get());
  m.engine->Attach(*sym, m.forward.get());
  m.ob->Listener = m.engine.get();
  std::vector<const Triangle*> evaluated;
  m.engine->EvaluateTriangle = [&](Triangle& t, TriangleEngine& engine) {
    evaluated.push_back(&t);
    return t.updateTriangle(engine);
  };
  auto [ok, err] = m.ob->UpdateBookTicker("ETHUSDC", BookTicker{"2700", "1", "2701", "1", 1});
  ASSERT_TRUE(ok);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(evaluated, (std::vector<const Triangle*>{unpriced.get(), m.forward.get()}));
  EXPECT_EQ(logs.capture->Count("Arbitrage found!"), 1u);
  EXPECT_EQ(logs.capture->Count("\"level\":\"error\""), 0u);
}

}  // namespace
}  // namespace arbitrage
