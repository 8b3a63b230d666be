/*
 * Tests the order book. Add keys each symbol by its pair in upper case and replaces a symbol that
 * has the same key. UpdateBookTicker looks the key up exactly and stores the whole ticker with a
 * LastUpdated stamp. It then calls the listener with the symbol lock released and returns the
 * listener's error. With a TriangleEngine as listener, the symbol's attached triangles are
 * evaluated in order. Two threaded tests check that readers of Ticker() and LoadPrices copies
 * never mix fields of two stores.
 */
#include "arbitrage/orderbook.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "arbitrage/engine.h"
#include "arbitrage/triangle.h"

namespace arbitrage {
namespace {

// Only the pair is set, so Ticker() stays null until the first stored update.
std::shared_ptr<Symbol> NewSymbol(std::string base, std::string quote) {
  auto s = std::make_shared<Symbol>();
  s->Pair.Base.Symbol = std::move(base);
  s->Pair.Quote.Symbol = std::move(quote);
  return s;
}

BookTicker Ticker(std::string bid, std::string ask, int64_t id = 0) {
  // The quantities are fixed at 1.5 and 2.5, so tests vary only the prices and the update id.
  return BookTicker{bid, "1.5", ask, "2.5", id};
}

// Records what the order book tells its listener.
struct Recorder : MarketListener {
  std::vector<std::string> told;  // the symbols, in call order
  std::function<utils::Error(Symbol&)> onChange;
  utils::Error PriceChanged(Symbol& symbol) override {
    told.push_back(PairKey(symbol.Pair));
    // Without an onChange hook the listener reports success, so the update returns no error.
    return onChange ? onChange(symbol) : utils::Error();
  }
};

// An order book with BTCUSDC and a listener.
struct OrderbookFixture : ::testing::Test {
  Orderbook ob;
  std::shared_ptr<Symbol> btc = NewSymbol("BTC", "USDC");
  Recorder listener;

  void SetUp() override {
    ob.Add(btc);
    // Listener is a pointer the book does not own; it points at the fixture's Recorder.
    ob.Listener = &listener;
  }
  void Mode(const std::string& mode) { ob.Config.GeneralConfig->TradingMode = mode; }
};

TEST_F(OrderbookFixture, AddKeysByUpperCasePairAndReplaces) {
  Orderbook book;
  book.Add(NewSymbol("eth", "Btc"));
  ASSERT_NE(book.Find("ETHBTC"), nullptr);
  // Only Add upper-cases the key; Find and UpdateBookTicker compare the text exactly.
  EXPECT_EQ(book.Find("ethbtc"), nullptr);
  auto again = NewSymbol("ETH", "BTC");
  book.Add(again);
  // Re-adding a key replaces the symbol rather than adding a second entry.
  EXPECT_EQ(book.Symbols.size(), 1u);
  EXPECT_EQ(book.Find("ETHBTC"), again);
}

TEST_F(OrderbookFixture, MissingOrLowerCaseKeyIsNotFound) {
  // A trailing space and the empty key are distinct missing keys. The error quotes the key
  // verbatim, so "" gives "key  doesn't exist…" with two spaces.
  for (const char* key : {"ETHUSDC", "btcusdc", "BTCUSDC ", ""}) {
    auto [found, err] = ob.UpdateBookTicker(key, Ticker("1", "2"));
    EXPECT_FALSE(found) << key;
    ASSERT_TRUE(err) << key;
    EXPECT_EQ(err.Text(), "key " + std::string(key) + " doesn't exist on map Orderbook.Symbols");
  }
  // A failed lookup leaves the symbol untouched: no ticker, and LastUpdated still at its default
  // time point.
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
  // LastUpdated is stamped during the store, so it is never earlier than `before`.
  EXPECT_GE(btc->LastUpdated.load(), before);
}

// The order book knows no mode: whatever TRADING_MODE says, a stored price is told to the
// listener, after it is stored, and the listener's error comes back; without a listener the
// price is only stored.
TEST_F(OrderbookFixture, EveryModeTellsTheListenerAfterTheStore) {
  // The mixed-case "Triangle" and the empty text show that no mode string changes what the book
  // does.
  for (const char* mode : {"grid", "normal", "triangle", "Triangle", ""}) {
    Mode(mode);
    listener.told.clear();
    listener.onChange = [this](Symbol& s) {
      EXPECT_EQ(&s, btc.get());
      // The callback reads the ticker, which proves the store happens before the listener is told.
      EXPECT_NE(btc->Ticker(), nullptr) << "stored first";
      return utils::Error();
    };
    auto [found, err] = ob.UpdateBookTicker("BTCUSDC", Ticker("1", mode));
    EXPECT_TRUE(found);
    EXPECT_FALSE(err);
    EXPECT_EQ(listener.told, (std::vector<std::string>{"BTCUSDC"})) << "mode '" << mode << "'";
    EXPECT_EQ(btc->Ticker()->AskPrice, mode);
  }
  listener.onChange = [](Symbol&) { return utils::Error("listener failed"); };
  auto [found, err] = ob.UpdateBookTicker("BTCUSDC", Ticker("3", "4"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "listener failed");
  // A listener error does not undo the store.
  EXPECT_EQ(btc->Ticker()->BidPrice, "3");  // the new ticker stays
  ob.Listener = nullptr;
  auto [found2, err2] = ob.UpdateBookTicker("BTCUSDC", Ticker("5", "6"));
  EXPECT_FALSE(err2);
  EXPECT_EQ(btc->Ticker()->BidPrice, "5");
}

TEST_F(OrderbookFixture, ListenerIsNotToldUnderTheSymbolLock) {
  listener.onChange = [this](Symbol&) -> utils::Error {
    // The callback runs on the updating thread; try_lock succeeds only if UpdateBookTicker
    // released Lock before notifying.
    if (!btc->Lock.try_lock()) return utils::Error("lock held while the listener runs");
    btc->Lock.unlock();
    return {};
  };
  auto [found, err] = ob.UpdateBookTicker("BTCUSDC", Ticker("1", "2"));
  EXPECT_FALSE(err) << err.Text();
}

// Triangle mode's engine evaluates the changed symbol's triangles in the order they were
// attached and stops at the first error; a symbol without triangles is only stored.
TEST_F(OrderbookFixture, TriangleEngineEvaluatesInOrderAndStopsAtFirstError) {
  auto book = std::make_shared<Orderbook>();
  auto sym = NewSymbol("BTC", "USDC");
  auto eth = NewSymbol("ETH", "USDC");
  book->Add(sym);
  book->Add(eth);
  // The engine becomes the book's listener, so each UpdateBookTicker on BTCUSDC drives evaluation
  // of the attached triangles.
  TriangleEngine engine(*book);
  book->Listener = &engine;
  // All three triangles share one path and differ only by identity; the stubbed EvaluateTriangle
  // never prices them.
  auto path = std::make_shared<Path>(sym->Pair, "BUY", sym);
  std::vector<std::shared_ptr<Triangle>> triangles;
  for (int i = 0; i < 3; ++i) {
    triangles.push_back(std::make_shared<Triangle>(path, path, path));
    engine.Attach(*sym, triangles.back().get());
  }
  std::vector<int> evaluated;
  int failAt = -1;
  // The hook maps the triangle back to its attach index. With failAt = 1, the second call fails
  // and the third is never made, giving {0, 1}.
  engine.EvaluateTriangle = [&](Triangle& t, TriangleEngine& e) -> utils::Error {
    EXPECT_EQ(&e, &engine);
    int i = 0;
    while (triangles[i].get() != &t) ++i;
    evaluated.push_back(i);
    if (i == failAt) return utils::Error("evaluation " + std::to_string(i) + " failed");
    return {};
  };
  EXPECT_FALSE(book->UpdateBookTicker("BTCUSDC", Ticker("1", "2")).err);
  EXPECT_EQ(evaluated, (std::vector<int>{0, 1, 2}));
  evaluated.clear();
  failAt = 1;
  auto [found, err] = book->UpdateBookTicker("BTCUSDC", Ticker("3", "4"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "evaluation 1 failed");
  EXPECT_EQ(evaluated, (std::vector<int>{0, 1}));
  evaluated.clear();
  // ETHUSDC has no attached triangles, so the update only stores its ticker.
  EXPECT_FALSE(book->UpdateBookTicker("ETHUSDC", Ticker("1", "2")).err);
  EXPECT_TRUE(evaluated.empty());
  EXPECT_NE(eth->Ticker(), nullptr);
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
        // Each read takes a fresh ticker through Find and Ticker(), then reads every field from
        // that one object.
        auto s = ob.Find("BTCUSDC");
        auto t = s->Ticker();
        if (!t) continue;
        std::string id = text(t->UpdateID);
        // Every field of write i is text(i), so any field that differs from text(UpdateID) comes
        // from another write.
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
  // The writes are done; clearing the jthreads joins the readers before torn is checked.
  done = true;
  readers.clear();
  EXPECT_EQ(torn.load(), 0);
  // The last write carried id kWrites.
  EXPECT_EQ(sym->Ticker()->UpdateID, kWrites);
}

TEST(OrderbookPricesTest, CopiesAskAndBidOrReportsAbsentOrTooLong) {
  Symbol s;
  PriceTexts p;
  // With no ticker, LoadPrices succeeds and reports present = false.
  ASSERT_TRUE(s.LoadPrices(p));
  EXPECT_FALSE(p.present);
  s.StoreTicker(std::make_shared<const BookTicker>(Ticker("0.10", "0.100000000000000000000000000001")));
  ASSERT_TRUE(s.LoadPrices(p));  // 33 characters is one too many, 32 fit
  EXPECT_TRUE(p.present);
  EXPECT_EQ(p.Bid(), "0.10");
  EXPECT_EQ(p.Ask(), "0.100000000000000000000000000001");
  s.StoreTicker(std::make_shared<const BookTicker>(Ticker("0.10", "0.1000000000000000000000000000001")));
  // A 33-character ask makes LoadPrices fail, while the stored ticker keeps the full text.
  EXPECT_FALSE(s.LoadPrices(p));
  EXPECT_EQ(s.Ticker()->AskPrice, "0.1000000000000000000000000000001");
  // Storing null clears the ticker, so prices read as absent again.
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
        // The expected text is rebuilt from the ask's first character and length. A copy that
        // mixes two tickers shows up as ask ≠ bid or as mixed letters.
        const std::string want(p.Ask().size(), p.Ask().empty() ? '?' : p.Ask()[0]);
        if (p.Ask() != p.Bid() || p.Ask() != want) torn++;
        reads++;
      }
    });
  }
  std::vector<std::jthread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&, w] {
      // Writer 0 stores the even i and writer 1 the odd, so the two stores race.
      for (int i = w; i < 20000; i += 2) {
        std::string v = text(i);
        s.StoreTicker(std::make_shared<const BookTicker>(BookTicker{v, "1", v, "1", i}));
      }
    });
  }
  // Writers are joined before done is set, so the readers overlap every store.
  writers.clear();
  done = true;
  threads.clear();
  EXPECT_EQ(torn.load(), 0);
  // Both copies end on the same ticker.
  PriceTexts p;
  ASSERT_TRUE(s.LoadPrices(p));
  // Once all threads have stopped, a fresh copy matches the stored ticker.
  EXPECT_EQ(p.Ask(), s.Ticker()->AskPrice);
}

}  // namespace
}  // namespace arbitrage
