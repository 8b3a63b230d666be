#include "arbitrage/orderbook.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace arbitrage {
namespace {

std::shared_ptr<Symbol> NewSymbol(std::string base, std::string quote) {
  auto s = std::make_shared<Symbol>();
  s->Pair.Base.Symbol = std::move(base);
  s->Pair.Quote.Symbol = std::move(quote);
  return s;
}

BookTicker Ticker(std::string bid, std::string ask, int64_t id = 0) {
  return BookTicker{bid, "1.5", ask, "2.5", id};
}

// An order book with BTCUSDC whose triangle evaluations are recorded instead of run.
struct OrderbookFixture : ::testing::Test {
  Orderbook ob;
  std::shared_ptr<Symbol> btc = NewSymbol("BTC", "USDC");
  std::vector<int> evaluated;  // indexes of the evaluated triangles, in call order
  int failAt = -1;

  void SetUp() override {
    ob.Add(btc);
    // Three distinct triangle entries; their identity is the position in the list.
    for (int i = 0; i < 3; ++i) btc->Triangles.push_back(nullptr);
    ob.EvaluateTriangle = [this](const std::shared_ptr<Triangle>&, Orderbook& book) -> utils::Error {
      EXPECT_EQ(&book, &ob);
      int i = static_cast<int>(evaluated.size());
      evaluated.push_back(i);
      // The ticker is already stored when triangles are evaluated.
      EXPECT_NE(btc->Ticker(), nullptr);
      if (i == failAt) return utils::Error("evaluation " + std::to_string(i) + " failed");
      return {};
    };
  }
  void Mode(const std::string& mode) { ob.Config.GeneralConfig->TradingMode = mode; }
};

TEST_F(OrderbookFixture, AddKeysByUpperCasePairAndReplaces) {
  Orderbook book;
  book.Add(NewSymbol("eth", "Btc"));
  ASSERT_NE(book.Find("ETHBTC"), nullptr);
  EXPECT_EQ(book.Find("ethbtc"), nullptr);
  auto again = NewSymbol("ETH", "BTC");
  book.Add(again);
  EXPECT_EQ(book.Symbols.size(), 1u);
  EXPECT_EQ(book.Find("ETHBTC"), again);
}

TEST_F(OrderbookFixture, MissingOrLowerCaseKeyIsNotFound) {
  for (const char* key : {"ETHUSDC", "btcusdc", "BTCUSDC ", ""}) {
    auto [found, err] = ob.UpdateBookTicker(key, Ticker("1", "2"));
    EXPECT_FALSE(found) << key;
    ASSERT_TRUE(err) << key;
    EXPECT_EQ(err.Text(), "key " + std::string(key) + " doesn't exist on map Orderbook.Symbols");
  }
  EXPECT_EQ(btc->Ticker(), nullptr);
  EXPECT_EQ(btc->LastUpdated.load(), std::chrono::system_clock::time_point{});
}

TEST_F(OrderbookFixture, NoTickerBeforeFirstUpdateThenAllFieldsStored) {
  EXPECT_EQ(btc->Ticker(), nullptr);
  auto before = std::chrono::system_clock::now();
  Mode("grid");
  auto [found, err] = ob.UpdateBookTicker("BTCUSDC", BookTicker{"100.5", "0.1", "100.7", "0.2", 42});
  EXPECT_TRUE(found);
  EXPECT_FALSE(err);
  auto t = btc->Ticker();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->BidPrice, "100.5");
  EXPECT_EQ(t->BidQty, "0.1");
  EXPECT_EQ(t->AskPrice, "100.7");
  EXPECT_EQ(t->AskQty, "0.2");
  EXPECT_EQ(t->UpdateID, 42);
  EXPECT_GE(btc->LastUpdated.load(), before);
}

TEST_F(OrderbookFixture, NonTriangleModesNeverEvaluateTriangles) {
  for (const char* mode : {"grid", "normal", "Triangle", "TRIANGLE", "triangle ", ""}) {
    Mode(mode);
    evaluated.clear();
    auto [found, err] = ob.UpdateBookTicker("BTCUSDC", Ticker("1", mode));
    EXPECT_TRUE(found);
    EXPECT_FALSE(err);
    EXPECT_TRUE(evaluated.empty()) << "mode '" << mode << "'";
    EXPECT_EQ(btc->Ticker()->AskPrice, mode);
  }
}

TEST_F(OrderbookFixture, TriangleModeEvaluatesInOrderAndStopsAtFirstError) {
  Mode("triangle");
  auto [found, err] = ob.UpdateBookTicker("BTCUSDC", Ticker("1", "2"));
  EXPECT_TRUE(found);
  EXPECT_FALSE(err);
  EXPECT_EQ(evaluated, (std::vector<int>{0, 1, 2}));

  evaluated.clear();
  failAt = 1;
  auto [found2, err2] = ob.UpdateBookTicker("BTCUSDC", Ticker("3", "4"));
  EXPECT_TRUE(found2);
  ASSERT_TRUE(err2);
  EXPECT_EQ(err2.Text(), "evaluation 1 failed");
  EXPECT_EQ(evaluated, (std::vector<int>{0, 1}));  // the third is not evaluated
  EXPECT_EQ(btc->Ticker()->BidPrice, "3");         // the new ticker stays
}

TEST_F(OrderbookFixture, TriangleModeWithoutTrianglesJustStores) {
  Mode("triangle");
  auto eth = NewSymbol("ETH", "USDC");
  ob.Add(eth);
  auto [found, err] = ob.UpdateBookTicker("ETHUSDC", Ticker("1", "2"));
  EXPECT_TRUE(found);
  EXPECT_FALSE(err);
  EXPECT_TRUE(evaluated.empty());
  ASSERT_NE(eth->Ticker(), nullptr);
  EXPECT_NE(eth->LastUpdated.load(), std::chrono::system_clock::time_point{});
}

TEST_F(OrderbookFixture, TrianglesAreNotEvaluatedUnderTheSymbolLock) {
  Mode("triangle");
  ob.EvaluateTriangle = [this](const std::shared_ptr<Triangle>&, Orderbook&) -> utils::Error {
    // Discovery appends under the lock; it must not block during an evaluation.
    if (!btc->Lock.try_lock()) return utils::Error("lock held during evaluation");
    btc->Lock.unlock();
    return {};
  };
  auto [found, err] = ob.UpdateBookTicker("BTCUSDC", Ticker("1", "2"));
  EXPECT_FALSE(err) << err.Text();
}

// Run under ThreadSanitizer too: readers never see a mix of two tickers.
TEST(OrderbookConcurrentTest, ReadersSeeWholeTickersWhileOneWriterReplacesThem) {
  Orderbook ob;
  ob.Config.GeneralConfig->TradingMode = "grid";
  auto sym = NewSymbol("BTC", "USDC");
  ob.Add(sym);
  constexpr int kWrites = 20000;
  // Texts long enough to live on the heap, so that a torn read would show.
  auto text = [](int64_t i) { return "0.000000000000000000" + std::to_string(i); };
  std::atomic<bool> done{false};
  std::atomic<int64_t> reads{0};
  std::atomic<int> torn{0};
  std::vector<std::jthread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      int64_t lastSeen = -1;
      while (!done.load(std::memory_order_acquire)) {
        auto s = ob.Find("BTCUSDC");
        auto t = s->Ticker();
        if (!t) continue;
        std::string id = text(t->UpdateID);
        if (t->BidPrice != id || t->BidQty != id || t->AskPrice != id || t->AskQty != id) torn++;
        if (t->UpdateID < lastSeen) torn++;  // one writer: never goes back
        lastSeen = t->UpdateID;
        reads++;
      }
    });
  }
  for (int i = 1; i <= kWrites; ++i) {
    std::string v = text(i);
    auto [found, err] = ob.UpdateBookTicker("BTCUSDC", BookTicker{v, v, v, v, i});
    ASSERT_TRUE(found);
  }
  done = true;
  readers.clear();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(sym->Ticker()->UpdateID, kWrites);
}

TEST(OrderbookPricesTest, CopiesAskAndBidOrReportsAbsentOrTooLong) {
  Symbol s;
  PriceTexts p;
  ASSERT_TRUE(s.LoadPrices(p));
  EXPECT_FALSE(p.present);
  s.StoreTicker(std::make_shared<const BookTicker>(Ticker("0.10", "0.100000000000000000000000000001")));
  ASSERT_TRUE(s.LoadPrices(p));  // 33 characters is one too many, 32 fit
  EXPECT_TRUE(p.present);
  EXPECT_EQ(p.Bid(), "0.10");
  EXPECT_EQ(p.Ask(), "0.100000000000000000000000000001");
  s.StoreTicker(std::make_shared<const BookTicker>(Ticker("0.10", "0.1000000000000000000000000000001")));
  EXPECT_FALSE(s.LoadPrices(p));
  EXPECT_EQ(s.Ticker()->AskPrice, "0.1000000000000000000000000000001");
  s.StoreTicker(nullptr);
  ASSERT_TRUE(s.LoadPrices(p));
  EXPECT_FALSE(p.present);
}

TEST(OrderbookPricesTest, CopiedPricesAreNeverTornUnderConcurrentStores) {
  Symbol s;
  // Ask and bid of one ticker are the same text; lengths vary from 1 to 32 characters.
  auto text = [](int i) { return std::string(static_cast<size_t>(1 + i % 32), static_cast<char>('a' + i % 26)); };
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int64_t> reads{0};
  std::vector<std::jthread> threads;
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      PriceTexts p;
      while (!done.load(std::memory_order_acquire)) {
        if (!s.LoadPrices(p) || !p.present) continue;
        const std::string want(p.Ask().size(), p.Ask().empty() ? '?' : p.Ask()[0]);
        if (p.Ask() != p.Bid() || p.Ask() != want) torn++;
        reads++;
      }
    });
  }
  std::vector<std::jthread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&, w] {
      for (int i = w; i < 20000; i += 2) {
        std::string v = text(i);
        s.StoreTicker(std::make_shared<const BookTicker>(BookTicker{v, "1", v, "1", i}));
      }
    });
  }
  writers.clear();
  done = true;
  threads.clear();
  EXPECT_EQ(torn.load(), 0);
  // Both copies end on the same ticker.
  PriceTexts p;
  ASSERT_TRUE(s.LoadPrices(p));
  EXPECT_EQ(p.Ask(), s.Ticker()->AskPrice);
}

}  // namespace
}  // namespace arbitrage
