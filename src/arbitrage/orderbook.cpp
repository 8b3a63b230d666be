#include "arbitrage/orderbook.h"

#include <cctype>

#include "arbitrage/triangle.h"

namespace arbitrage {

namespace {

void appendUpper(std::string& out, std::string_view s) {
  for (char c : s) out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
}

}  // namespace

std::string PairKey(const currency::Pair& pair) {
  std::string key;
  key.reserve(pair.Base.Symbol.size() + pair.Quote.Symbol.size());
  appendUpper(key, pair.Base.Symbol);
  appendUpper(key, pair.Quote.Symbol);
  return key;
}

#if defined(__SANITIZE_THREAD__)
std::shared_ptr<const BookTicker> Symbol::Ticker() const {
  std::lock_guard<std::mutex> guard(bookDataMutex);
  return bookData;
}

void Symbol::StoreTicker(std::shared_ptr<const BookTicker> ticker) {
  std::lock_guard<std::mutex> guard(bookDataMutex);
  bookData.swap(ticker);  // the old ticker is released outside the lock
}
#else
std::shared_ptr<const BookTicker> Symbol::Ticker() const { return bookData.load(std::memory_order_acquire); }

void Symbol::StoreTicker(std::shared_ptr<const BookTicker> ticker) {
  bookData.store(std::move(ticker), std::memory_order_release);
}
#endif

utils::Error Symbol::Update(BookTicker ticker, Orderbook& ob) {
  // Built before the lock: the only allocation of the update path.
  auto stored = std::make_shared<const BookTicker>(std::move(ticker));
  std::vector<std::shared_ptr<Triangle>> triangles;
  {
    std::lock_guard<std::mutex> guard(Lock);
    StoreTicker(std::move(stored));
    LastUpdated.store(std::chrono::system_clock::now(), std::memory_order_relaxed);
    if (ob.Config.GeneralConfig->TradingMode != "triangle") return {};
    triangles = Triangles;
  }
  for (const auto& t : triangles) {
    utils::Error err = ob.EvaluateTriangle ? ob.EvaluateTriangle(t, ob) : t->updateTriangle(ob);
    if (err) return err;
  }
  return {};
}

void Orderbook::Add(std::shared_ptr<Symbol> symbol) {
  std::string key = PairKey(symbol->Pair);
  Symbols.insert_or_assign(std::move(key), std::move(symbol));
}

std::shared_ptr<Symbol> Orderbook::Find(std::string_view key) const {
  auto it = Symbols.find(key);
  if (it == Symbols.end()) return nullptr;
  return it->second;
}

utils::Result<bool> Orderbook::UpdateBookTicker(std::string_view key, BookTicker ticker) {
  auto it = Symbols.find(key);
  if (it == Symbols.end()) {
    return {false, utils::Error("key " + std::string(key) + " doesn't exist on map Orderbook.Symbols")};
  }
  return {true, it->second->Update(std::move(ticker), *this)};
}

}  // namespace arbitrage
