#include "arbitrage/orderbook.h"

#include <algorithm>
#include <cstring>

#include "arbitrage/triangle.h"
#include "base/text.h"

namespace arbitrage {

std::string PairKey(const currency::Pair& pair) {
  return utils::Upper(pair.Base.Symbol).append(utils::Upper(pair.Quote.Symbol));
}

uint32_t Symbol::beginPriceStore() {
  // One writer at a time: take the sequence from even to odd.
  uint32_t seq = priceSeq_.load(std::memory_order_relaxed);
  for (;;) {
    if (seq & 1) {
      seq = priceSeq_.load(std::memory_order_relaxed);
      continue;
    }
    if (priceSeq_.compare_exchange_weak(seq, seq + 1, std::memory_order_acquire, std::memory_order_relaxed)) return seq;
  }
}

void Symbol::endPriceStore(uint32_t seq) { priceSeq_.store(seq + 2, std::memory_order_release); }

void Symbol::writePrices(const BookTicker* ticker) {
  uint64_t header = 0;
  if (ticker) {
    const std::string& ask = ticker->AskPrice;
    const std::string& bid = ticker->BidPrice;
    if (ask.size() > PriceTexts::kMaxText || bid.size() > PriceTexts::kMaxText) {
      header = 1 | 2;
    } else {
      header = 1 | (static_cast<uint64_t>(ask.size()) << 8) | (static_cast<uint64_t>(bid.size()) << 16);
      char a[PriceTexts::kMaxText] = {};
      char b[PriceTexts::kMaxText] = {};
      std::memcpy(a, ask.data(), ask.size());
      std::memcpy(b, bid.data(), bid.size());
      for (size_t i = 0; i < kTextWords; ++i) {
        uint64_t wa, wb;
        std::memcpy(&wa, a + 8 * i, 8);
        std::memcpy(&wb, b + 8 * i, 8);
        askWords_[i].store(wa, std::memory_order_release);
        bidWords_[i].store(wb, std::memory_order_release);
      }
    }
  }
  priceHeader_.store(header, std::memory_order_release);
}

bool Symbol::LoadPrices(PriceTexts& out) const {
  for (;;) {
    const uint32_t seq = priceSeq_.load(std::memory_order_acquire);
    if (seq & 1) continue;
    const uint64_t header = priceHeader_.load(std::memory_order_acquire);
    const size_t askLen = (header >> 8) & 0xFF, bidLen = (header >> 16) & 0xFF;
    // Only the words that hold text (a torn length is caught by the sequence check).
    const size_t askWords = std::min<size_t>((askLen + 7) / 8, kTextWords);
    const size_t bidWords = std::min<size_t>((bidLen + 7) / 8, kTextWords);
    for (size_t i = 0; i < askWords; ++i) {
      const uint64_t w = askWords_[i].load(std::memory_order_acquire);
      std::memcpy(out.ask + 8 * i, &w, 8);
    }
    for (size_t i = 0; i < bidWords; ++i) {
      const uint64_t w = bidWords_[i].load(std::memory_order_acquire);
      std::memcpy(out.bid + 8 * i, &w, 8);
    }
    // The acquire loads above keep this load after them.
    if (priceSeq_.load(std::memory_order_relaxed) != seq) continue;
    if (header & 2) return false;
    out.present = header & 1;
    out.askLen = static_cast<uint8_t>(askLen);
    out.bidLen = static_cast<uint8_t>(bidLen);
    return true;
  }
}

#if defined(__SANITIZE_THREAD__)
std::shared_ptr<const BookTicker> Symbol::Ticker() const {
  std::lock_guard<std::mutex> guard(bookDataMutex);
  return bookData;
}

void Symbol::StoreTicker(std::shared_ptr<const BookTicker> ticker) {
  // Both copies change inside one write section, so concurrent stores leave them alike.
  const uint32_t seq = beginPriceStore();
  writePrices(ticker.get());
  {
    std::lock_guard<std::mutex> guard(bookDataMutex);
    bookData.swap(ticker);
  }
  endPriceStore(seq);
  // the old ticker is released outside the lock
}
#else
std::shared_ptr<const BookTicker> Symbol::Ticker() const { return bookData.load(std::memory_order_acquire); }

void Symbol::StoreTicker(std::shared_ptr<const BookTicker> ticker) {
  // Both copies change inside one write section, so concurrent stores leave them alike.
  const uint32_t seq = beginPriceStore();
  writePrices(ticker.get());
  std::shared_ptr<const BookTicker> old = bookData.exchange(std::move(ticker), std::memory_order_acq_rel);
  endPriceStore(seq);
  // old is released after the write section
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
