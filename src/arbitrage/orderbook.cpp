/*
 * Keeps each symbol's latest book ticker so that many threads can read it while one writer at a
 * time replaces it, along with the symbol's trading rules and halt causes, and the orderbook map
 * that owns the symbols. Prices follow a sequence lock. store brackets every write with
 * beginPriceStore and endPriceStore, and LoadPrices and Ticker retry until the same even sequence
 * is seen before and after copying. Short texts live as atomic 64-bit words with their four
 * lengths packed into one word; longer texts set kLong and live in a separately stored shared
 * BookTicker. Update is the path for new tickers: it stores them, stamps the time, reports prices
 * that came back and notifies the listener.
 */
#include "arbitrage/orderbook.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/text.h"
#include "logger/logger.h"
#include "base/parse.h"

namespace arbitrage {

std::string PairKey(const currency::Pair& pair) {
  // Both symbols are upper-cased and joined without a separator: btc and usdt give BTCUSDT.
  return utils::Upper(pair.Base.Symbol).append(utils::Upper(pair.Quote.Symbol));
}

uint32_t Symbol::beginPriceStore() {
  // One writer at a time: take the sequence from even to odd.
  uint32_t seq = hot_.seq.load(std::memory_order_relaxed);
  // Spins while another writer holds an odd sequence; the compare-exchange from even to odd, such
  // as 4 to 5, is the claim and fails if another writer took it first.
  for (;;) {
    if (seq & 1) {
      seq = hot_.seq.load(std::memory_order_relaxed);
      continue;
    }
    if (hot_.seq.compare_exchange_weak(seq, seq + 1, std::memory_order_acquire, std::memory_order_relaxed))
      return seq;
  }
}

// Ends two above the claimed value, 4 to 6 for example, so a reader that saw 4 notices the change.
void Symbol::endPriceStore(uint32_t seq) { hot_.seq.store(seq + 2, std::memory_order_release); }

namespace {

// A price parsed as every reader of the text would parse it.
inline bool parsePrice(std::string_view text, double& out) {
  auto [v, err] = utils::ParseFloat64(text);
  out = err ? 0 : v;
  return !err;
}

inline uint64_t word(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

}  // namespace

void Symbol::writeTicker(const BookTickerView* t) {
  // A null ticker leaves state 0 (not present) and every number and length zero.
  uint32_t state = 0;
  double ask = 0, bid = 0, askQty = 0, bidQty = 0;
  uint64_t lengths = 0;
  int64_t updateId = 0;
  if (t) {
    state = kPresent;
    // Ok means the text parsed; Usable also needs a finite nonzero price, so "0.00000000" is Ok
    // but not usable.
    if (parsePrice(t->AskPrice, ask)) state |= kAskOk | (std::isfinite(ask) && ask != 0 ? uint32_t{kAskUsable} : 0u);
    if (parsePrice(t->BidPrice, bid)) state |= kBidOk | (std::isfinite(bid) && bid != 0 ? uint32_t{kBidUsable} : 0u);
    // A quantity that is missing or makes no sense caps nothing.
    if (!parsePrice(t->AskQty, askQty) || !std::isfinite(askQty) || askQty < 0) askQty = 0;
    if (!parsePrice(t->BidQty, bidQty) || !std::isfinite(bidQty) || bidQty < 0) bidQty = 0;
    updateId = t->UpdateID;
    const std::string_view texts[4] = {t->AskPrice, t->BidPrice, t->AskQty, t->BidQty};
    bool fits = true;
    // All four texts must fit, or none is written as words and kLong sends readers to the long
    // ticker.
    for (std::string_view x : texts) fits = fits && x.size() <= PriceTexts::kMaxText;
    if (!fits) {
      state |= kLong;
    } else {
      for (int i = 0; i < 4; ++i) {
        // Byte i of lengths holds the length of text i, in the order ask, bid, askQty, bidQty.
        lengths |= static_cast<uint64_t>(texts[i].size()) << (8 * i);
        char buf[PriceTexts::kMaxText] = {};
        std::memcpy(buf, texts[i].data(), texts[i].size());
        // Rounds up to whole words, so a 10-character price takes 2 words; the zero-filled buffer
        // pads the last one.
        const size_t used = (texts[i].size() + 7) / 8;
        for (size_t w = 0; w < used; ++w) words_[i][w].store(word(buf + 8 * w), std::memory_order_release);
      }
    }
  }
  lengths_.store(lengths, std::memory_order_release);
  updateId_.store(updateId, std::memory_order_release);
  hot_.ask.store(ask, std::memory_order_release);
  hot_.bid.store(bid, std::memory_order_release);
  hot_.askQty.store(askQty, std::memory_order_release);
  hot_.bidQty.store(bidQty, std::memory_order_release);
  hot_.state.store(state, std::memory_order_release);
}

void Symbol::store(const BookTickerView* t, std::shared_ptr<const BookTicker> longTicker) {
  // Every copy changes inside one write section, so concurrent stores leave them alike.
  const uint32_t seq = beginPriceStore();
  const bool wasLong = hot_.state.load(std::memory_order_relaxed) & kLong;
  writeTicker(t);
  const bool isLong = hot_.state.load(std::memory_order_relaxed) & kLong;
  if (isLong) {
    // The long ticker is built from the view only when the caller gave none; StoreTicker passes
    // its own.
    if (!longTicker) longTicker = std::make_shared<const BookTicker>(BookTicker{
                         std::string(t->BidPrice), std::string(t->BidQty), std::string(t->AskPrice),
                         std::string(t->AskQty), t->UpdateID});
    storeLong(std::move(longTicker));
  } else if (wasLong) {
    // Leaving long mode drops the old long ticker so Ticker never serves it again.
    storeLong(nullptr);
  }
  endPriceStore(seq);
}

bool Symbol::LoadPrices(PriceTexts& out) const {
  for (;;) {
    const uint32_t seq = hot_.seq.load(std::memory_order_acquire);
    if (seq & 1) continue;
    const uint32_t state = hot_.state.load(std::memory_order_acquire);
    const uint64_t lengths = lengths_.load(std::memory_order_acquire);
    size_t len[4];
    char* const dest[4] = {out.ask, out.bid, out.askQty, out.bidQty};
    for (int t = 0; t < 4; ++t) {
      len[t] = (lengths >> (8 * t)) & 0xFF;
      // Only the words that hold text (a torn length is caught by the sequence check).
      const size_t words = std::min<size_t>((len[t] + 7) / 8, kTextWords);
      for (size_t i = 0; i < words; ++i) {
        const uint64_t w = words_[t][i].load(std::memory_order_acquire);
        std::memcpy(dest[t] + 8 * i, &w, 8);
      }
    }
    // The acquire loads above keep this load after them.
    if (hot_.seq.load(std::memory_order_relaxed) != seq) continue;
    // Long texts are not in the words; the caller falls back to Ticker, as SamePrices does.
    if (state & kLong) return false;
    out.present = state & kPresent;
    out.askLen = static_cast<uint8_t>(len[kAsk]);
    out.bidLen = static_cast<uint8_t>(len[kBid]);
    out.askQtyLen = static_cast<uint8_t>(len[kAskQty]);
    out.bidQtyLen = static_cast<uint8_t>(len[kBidQty]);
    return true;
  }
}

bool Symbol::SamePrices(std::string_view ask, std::string_view bid) const {
  PriceTexts p;
  if (LoadPrices(p)) return p.present && p.Ask() == ask && p.Bid() == bid;
  auto t = Ticker();
  return t && t->AskPrice == ask && t->BidPrice == bid;
}

std::shared_ptr<const BookTicker> Symbol::Ticker() const {
  for (;;) {
    const uint32_t seq = hot_.seq.load(std::memory_order_acquire);
    if (seq & 1) continue;
    const uint32_t state = hot_.state.load(std::memory_order_acquire);
    if (!(state & kPresent)) {
      if (hot_.seq.load(std::memory_order_acquire) != seq) continue;
      return nullptr;
    }
    if (state & kLong) {
      auto t = loadLong();
      // A null long ticker while kLong is set means the read raced a store, so it retries.
      if (hot_.seq.load(std::memory_order_acquire) != seq || !t) continue;
      return t;
    }
    const uint64_t lengths = lengths_.load(std::memory_order_acquire);
    const int64_t updateId = updateId_.load(std::memory_order_acquire);
    char buf[4][PriceTexts::kMaxText];
    size_t len[4];
    for (int i = 0; i < 4; ++i) {
      // Clamped to kMaxText to stay inside buf; the sequence check then discards a torn copy.
      len[i] = std::min<size_t>((lengths >> (8 * i)) & 0xFF, PriceTexts::kMaxText);
      for (size_t w = 0; w < (len[i] + 7) / 8; ++w) {
        const uint64_t v = words_[i][w].load(std::memory_order_acquire);
        std::memcpy(buf[i] + 8 * w, &v, 8);
      }
    }
    if (hot_.seq.load(std::memory_order_relaxed) != seq) continue;
    // BookTicker takes the bid fields before the ask fields, unlike the words' ask-first order.
    return std::make_shared<const BookTicker>(BookTicker{std::string(buf[kBid], len[kBid]),
                                                         std::string(buf[kBidQty], len[kBidQty]),
                                                         std::string(buf[kAsk], len[kAsk]),
                                                         std::string(buf[kAskQty], len[kAskQty]), updateId});
  }
}

#if defined(__SANITIZE_THREAD__)
std::shared_ptr<const BookTicker> Symbol::loadLong() const {
  // Under the thread sanitizer a mutex guards the long ticker; otherwise atomic shared_ptr loads
  // and stores with acquire and release are used.
  std::lock_guard<std::mutex> guard(longMutex_);
  return longTicker_;
}
void Symbol::storeLong(std::shared_ptr<const BookTicker> t) {
  std::lock_guard<std::mutex> guard(longMutex_);
  longTicker_.swap(t);
}
#else
std::shared_ptr<const BookTicker> Symbol::loadLong() const { return longTicker_.load(std::memory_order_acquire); }
void Symbol::storeLong(std::shared_ptr<const BookTicker> t) { longTicker_.store(std::move(t), std::memory_order_release); }
#endif

void Symbol::Halt(std::string_view cause) const {
  std::lock_guard<std::mutex> guard(haltMu_);
  // A cause is recorded once however often it halts, so a single Lift of it is enough.
  if (std::find(haltCauses_.begin(), haltCauses_.end(), cause) == haltCauses_.end()) haltCauses_.emplace_back(cause);
  Halted.store(true, std::memory_order_relaxed);
}

bool Symbol::Lift(std::string_view cause) const {
  std::lock_guard<std::mutex> guard(haltMu_);
  auto it = std::find(haltCauses_.begin(), haltCauses_.end(), cause);
  if (it == haltCauses_.end()) return false;
  haltCauses_.erase(it);
  // Other causes keep the symbol halted: after Halt(a) and Halt(b), Lift(a) returns false, and
  // only Lift(b) clears Halted and returns true.
  if (!haltCauses_.empty()) return false;
  Halted.store(false, std::memory_order_relaxed);
  return true;
}

void Symbol::StoreTicker(std::shared_ptr<const BookTicker> ticker) {
  if (!ticker) return store(nullptr, nullptr);
  const BookTickerView v{ticker->BidPrice, ticker->BidQty, ticker->AskPrice, ticker->AskQty, ticker->UpdateID};
  // Passing the ticker along lets store reuse it as the long ticker instead of copying its
  // strings.
  store(&v, std::move(ticker));
}

namespace {

// A rule's number; a text that is empty or does not parse sets no limit (0).
double ruleNumber(const std::string& text) {
  auto [v, err] = utils::ParseFloat64(text);
  return err || !std::isfinite(v) || v < 0 ? 0 : v;
}

// The tighter of two maxima, 0 meaning none.
double tighterMax(double a, double b) {
  // tighterMax(0, 100) is 100; tighterMax(50, 100) is 50.
  if (a == 0) return b;
  if (b == 0) return a;
  return std::min(a, b);
}

}  // namespace

void Symbol::PrepareRules() {
  LegRules& r = hot_.rules;
  r.step = LotStep(Filter.LotSize.StepSize);
  // A market order must pass both the lot size and the market lot size.
  r.minQty = std::max(ruleNumber(Filter.LotSize.MinQty), ruleNumber(Filter.MarketLotSize.MinQty));
  r.maxQty = tighterMax(ruleNumber(Filter.LotSize.MaxQty), ruleNumber(Filter.MarketLotSize.MaxQty));
  r.minNotional = ruleNumber(Filter.MinNotional);
}

void Symbol::reportPricedAgain(const QuoteNumbers& q) {
  static constexpr const char* kSideName[] = {"", "ask", "bid"};
  for (Side side : {kAskSide, kBidSide}) {
    const double price = side == kAskSide ? q.ask : q.bid;
    const bool ok = side == kAskSide ? q.askOk : q.bidOk;
    if (!(emptyReported_.load(std::memory_order_relaxed) & side) || (ok && price == 0)) continue;
    // fetch_and clears the bit and returns its old value, so when updates race only the one that
    // saw it set logs.
    if (emptyReported_.fetch_and(static_cast<uint8_t>(~side), std::memory_order_acq_rel) & side)
      logger::InfoFmt("Symbol %s has a %s price again; its triangles are evaluated again.", PairKey(Pair),
                      kSideName[side]);
  }
}

utils::Error Symbol::Update(const BookTicker& ticker, Orderbook& ob) {
  const BookTickerView v{ticker.BidPrice, ticker.BidQty, ticker.AskPrice, ticker.AskQty, ticker.UpdateID};
  return Update(v, ob);
}

utils::Error Symbol::Update(const BookTickerView& ticker, Orderbook& ob) {
  {
    // Lock covers the store and LastUpdated; the report and the listener run outside it.
    std::lock_guard<std::mutex> guard(Lock);
    store(&ticker, nullptr);
    LastUpdated.store(ob.Now(), std::memory_order_relaxed);
  }
  if (emptyReported_.load(std::memory_order_relaxed)) {
    QuoteNumbers q;
    LoadQuote(q);
    reportPricedAgain(q);
  }
  // The listener's error becomes the update's result; without a listener the update succeeds.
  return ob.Listener ? ob.Listener->PriceChanged(*this) : utils::Error();
}

void Orderbook::Add(std::shared_ptr<Symbol> symbol) {
  symbol->PrepareRules();
  symbol->Slot = nextSlot_++;
  std::string key = PairKey(symbol->Pair);
  Symbol* entry = symbol.get();
  // insert_or_assign replaces any symbol already stored under the same key.
  auto [it, added] = Symbols.insert_or_assign(std::move(key), std::move(symbol));
  index_.Insert(it->first, entry);  // the map's key is the name's lasting copy
}

std::shared_ptr<Symbol> Orderbook::Find(std::string_view key) const {
  auto it = Symbols.find(key);
  if (it == Symbols.end()) return nullptr;
  return it->second;
}


utils::Result<bool> Orderbook::UpdateBookTicker(std::string_view key, BookTicker ticker) {
  auto it = Symbols.find(key);
  if (it == Symbols.end()) {
    // An unknown key returns false with an error and changes nothing.
    return {false, utils::Error("key " + std::string(key) + " doesn't exist on map Orderbook.Symbols")};
  }
  return {true, it->second->Update(std::move(ticker), *this)};
}

}  // namespace arbitrage
