#pragma once
// The order book: one entry per tradable symbol with its pair, the exchange's precisions and
// trading rules and the latest book ticker. It stores prices and tells its listener (the running
// mode, see listener.h) that a symbol's price changed; it knows no strategy.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "arbitrage/leg_fill.h"
#include "arbitrage/listener.h"
#include "arbitrage/lot_step.h"
#include "arbitrage/symbol_index.h"
#include "currency/pairs.h"
#include "utils/config.h"
#include "base/clock.h"
#include "base/result.h"

namespace client {
class Client;
struct ExchangeInfo;
struct BookTicker;
}  // namespace client

namespace arbitrage {

class Orderbook;

// Best bid and ask of a symbol, as the exchange's decimal text.
struct BookTicker {
  std::string BidPrice;
  std::string BidQty;
  std::string AskPrice;
  std::string AskQty;
  int64_t UpdateID = 0;  // 0 for tickers taken from the REST snapshot
};

struct LotSize {
  std::string MinQty;
  std::string MaxQty;
  std::string StepSize;
};

// Trading rules; a field stays empty when the exchange lists no such filter.
struct ExchangeFilter {
  std::string MinPrice;
  std::string MaxPrice;
  std::string TickSize;
  arbitrage::LotSize LotSize;
  arbitrage::LotSize MarketLotSize;
  std::string MinNotional;
};

// A ticker's texts held elsewhere (a stream event being handled).
struct BookTickerView {
  std::string_view BidPrice, BidQty, AskPrice, AskQty;
  int64_t UpdateID = 0;
};

// A copy of a ticker's best ask and bid texts and the quantities at them, taken without locks
// or reference counts.
struct PriceTexts {
  static constexpr size_t kMaxText = 32;  // longer texts are not copied (see Symbol::LoadPrices)
  bool present = false;                   // false: no ticker stored yet
  uint8_t askLen = 0;
  uint8_t bidLen = 0;
  uint8_t askQtyLen = 0;
  uint8_t bidQtyLen = 0;
  char ask[kMaxText];
  char bid[kMaxText];
  char askQty[kMaxText];
  char bidQty[kMaxText];

  std::string_view Ask() const { return {ask, askLen}; }
  std::string_view Bid() const { return {bid, bidLen}; }
  std::string_view AskQty() const { return {askQty, askQtyLen}; }
  std::string_view BidQty() const { return {bidQty, bidQtyLen}; }
};

// The latest ticker's best ask and bid as numbers, each parsed once when the ticker was
// stored (utils::ParseFloat64 of the text).
struct QuoteNumbers {
  bool present = false;  // false: no ticker stored yet
  bool askOk = false;    // false: the ask text does not parse (ParseFloat64 of it gives the error)
  bool bidOk = false;
  double ask = 0;
  double bid = 0;
};

// One tradable symbol. Pair, precisions, Filter and lotStep are written while the order
// book is built (before any stream runs) and only read afterwards.
//
// Lock rules:
// - Lock serialises Update of this symbol; it is held for the store and the time stamp, never
//   while the listener runs.
// - The latest ticker is written under a sequence lock of the symbol's own (one writer at
//   a time; a writer never waits for readers) and read without any lock: a reader copies
//   what it needs and retries when a store overlapped, so it always sees one whole ticker.
//   Every word of it is an atomic, so readers and writers never race.
// - LastUpdated is an atomic; the empty-side flags are atomics changed by exchange.
class Symbol {
 public:
  currency::Pair Pair;
  int8_t BasePrecision = 0;
  int8_t QuotePrecision = 0;
  ExchangeFilter Filter;
  // When Update last stored a ticker; the epoch before the first update.
  std::atomic<std::chrono::system_clock::time_point> LastUpdated{};
  // The symbol's place in the order book, 0, 1, ... in the order added (Orderbook::Add): an index
  // for listeners' tables of their own.
  uint32_t Slot = 0;
  // Serialises Update of this symbol.
  std::mutex Lock;
  // No new order is sent for this symbol while a cause of a halt is open: an order whose
  // outcome is not known yet, or coins bought through it that could not be sold back yet. Each
  // cause has an id (the order's client order id, a stranded amount's own); Halt opens it,
  // Lift closes it once the cause is known or settled. The order path may hold the symbol
  // const. Halted is read without locks; the causes are guarded by haltMu_.
  mutable std::atomic<bool> Halted{false};
  void Halt(std::string_view cause) const;
  // true when this closed the last open cause (the symbol trades again). An id that is not
  // open changes nothing.
  bool Lift(std::string_view cause) const;
  // The "cannot size orders" warning for a symbol without LOT_SIZE was written (once).
  std::atomic<bool> WarnedNoLotSize{false};
  // How many stream connections carrying this symbol are down, or reopened but not yet
  // refreshed from a snapshot. While above zero the prices may be stale: no trade is
  // decided on them. Changed by the stream workers; read without locks.
  std::atomic<int> StaleStreams{0};
  bool PricesStale() const { return StaleStreams.load(std::memory_order_relaxed) != 0; }

  // Turns the rules that pricing needs into numbers (the LOT_SIZE step, the minimum and
  // maximum quantities, the minimum notional). Orderbook::Add calls it; call it again after
  // changing Filter of a symbol already added.
  void PrepareRules();
  // The trading rules as numbers (as of the last PrepareRules).
  const LegRules& rules() const { return hot_.rules; }
  const LotStep& lotStep() const { return hot_.rules.step; }

  // The latest book ticker, read without locks; nullptr before the first update.
  // Builds a copy: for readers off the stream path.
  std::shared_ptr<const BookTicker> Ticker() const;

  // Stores the ticker, stamps the time and tells the order book's listener (if any) on the
  // calling thread; its error is returned. Allocates nothing when the texts fit (32 characters
  // each).
  utils::Error Update(const BookTickerView& ticker, Orderbook& ob);
  utils::Error Update(const BookTicker& ticker, Orderbook& ob);

  // Replaces the stored ticker (no time stamp, no listener told); nullptr empties it.
  void StoreTicker(std::shared_ptr<const BookTicker> ticker);

  // A consistent copy of the latest ticker's ask and bid texts (both from the same
  // ticker). false: a text is too long to copy; Ticker() then has them.
  bool LoadPrices(PriceTexts& out) const;
  // The latest ticker's parsed ask and bid (both from the same ticker).
  void LoadQuote(QuoteNumbers& out) const {
    for (;;) {
      const uint32_t seq = hot_.seq.load(std::memory_order_acquire);
      if (seq & 1) continue;
      const uint32_t state = hot_.state.load(std::memory_order_acquire);
      const double ask = hot_.ask.load(std::memory_order_acquire);
      const double bid = hot_.bid.load(std::memory_order_acquire);
      // The acquire loads above keep this load after them.
      if (hot_.seq.load(std::memory_order_relaxed) != seq) continue;
      out.present = state & kPresent;
      out.askOk = state & kAskOk;
      out.bidOk = state & kBidOk;
      out.ask = ask;
      out.bid = bid;
      return;
    }
  }
  // The latest ask (buy) or bid (sale) as parsed when stored. false: no ticker, a text
  // that does not parse, a price that is not finite or is 0 (an empty side).
  bool LoadTradingPrice(bool buy, double& out) const {
    const uint32_t need = buy ? kAskUsable : kBidUsable;
    for (;;) {
      const uint32_t seq = hot_.seq.load(std::memory_order_acquire);
      if (seq & 1) continue;
      const uint32_t state = hot_.state.load(std::memory_order_acquire);
      const double price = buy ? hot_.ask.load(std::memory_order_acquire) : hot_.bid.load(std::memory_order_acquire);
      if (hot_.seq.load(std::memory_order_relaxed) != seq) continue;
      out = price;
      return state & need;
    }
  }
  // The same with the quantity at that price as parsed when stored (0: none given, or a text
  // that does not parse: no cap).
  bool LoadTradingQuote(bool buy, double& price, double& bestQty) const {
    const uint32_t need = buy ? kAskUsable : kBidUsable;
    for (;;) {
      const uint32_t seq = hot_.seq.load(std::memory_order_acquire);
      if (seq & 1) continue;
      const uint32_t state = hot_.state.load(std::memory_order_acquire);
      const double p = buy ? hot_.ask.load(std::memory_order_acquire) : hot_.bid.load(std::memory_order_acquire);
      const double q = buy ? hot_.askQty.load(std::memory_order_acquire) : hot_.bidQty.load(std::memory_order_acquire);
      if (hot_.seq.load(std::memory_order_relaxed) != seq) continue;
      price = p;
      bestQty = q;
      return state & need;
    }
  }
  // true when a ticker is stored whose ask and bid texts equal these exactly.
  bool SamePrices(std::string_view ask, std::string_view bid) const;

  // An empty book side (price 0) met by pricing. The first report of a side returns true
  // (the caller warns once); Update clears it when the side is priced again and says so.
  enum Side : uint8_t { kAskSide = 1, kBidSide = 2 };
  bool ReportEmptySide(Side side) {
    return !(emptyReported_.fetch_or(side, std::memory_order_acq_rel) & side);
  }

 private:
  static constexpr size_t kTextWords = PriceTexts::kMaxText / 8;
  // kAskUsable / kBidUsable: present, parsed, finite and not 0.
  enum : uint32_t { kPresent = 1, kLong = 2, kAskOk = 4, kBidOk = 8, kAskUsable = 16, kBidUsable = 32 };
  enum Text { kAsk, kBid, kAskQty, kBidQty };

  uint32_t beginPriceStore();
  void endPriceStore(uint32_t seq);
  // Writes every field of a ticker (nullptr: none) inside a write section.
  void writeTicker(const BookTickerView* t);
  void store(const BookTickerView* t, std::shared_ptr<const BookTicker> longTicker);
  void reportPricedAgain(const QuoteNumbers& q);

  // What pricing reads, together: the sequence (odd while a store is under way), the state
  // bits, the parsed prices and the quantities at them, and the rules.
  struct alignas(64) Hot {
    std::atomic<uint32_t> seq{0};
    std::atomic<uint32_t> state{0};
    std::atomic<double> ask{0};
    std::atomic<double> bid{0};
    std::atomic<double> askQty{0};
    std::atomic<double> bidQty{0};
    LegRules rules;
  } hot_;
  std::atomic<uint8_t> emptyReported_{0};
  mutable std::mutex haltMu_;                   // guards haltCauses_ and the stores to Halted
  mutable std::vector<std::string> haltCauses_;
  // The four texts (ask, bid, ask quantity, bid quantity) with their lengths (8 bits each).
  std::atomic<uint64_t> lengths_{0};
  std::atomic<int64_t> updateId_{0};
  std::atomic<uint64_t> words_[4][kTextWords] = {};

  // A ticker with a text over 32 characters is kept whole here instead (kLong).
#if defined(__SANITIZE_THREAD__)
  // libstdc++ 12 guards atomic<shared_ptr> with a lock bit that ThreadSanitizer cannot
  // see, so every load/store pair is reported as a race. Thread-sanitized builds use a
  // plain mutex instead, so that the rest of the concurrent code can be checked.
  mutable std::mutex longMutex_;
  std::shared_ptr<const BookTicker> longTicker_;
#else
  std::atomic<std::shared_ptr<const BookTicker>> longTicker_;
#endif
  std::shared_ptr<const BookTicker> loadLong() const;
  void storeLong(std::shared_ptr<const BookTicker> t);
};

// Hashing that accepts std::string_view without building a std::string.
struct SymbolKeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

using SymbolMap = std::unordered_map<std::string, std::shared_ptr<Symbol>, SymbolKeyHash, std::equal_to<>>;

// Lock rules: Symbols is filled once at start-up (Add) and only read afterwards, so
// lookups take no lock; each symbol guards itself (see Symbol). Listener is set before the
// first price arrives and only read afterwards.
class Orderbook {
 public:
  // Filled once at start-up (Add) and only read afterwards: concurrent lookups need no lock.
  SymbolMap Symbols;
  utils::Config Config;
  // The exchange's REST API, for the snapshots of prices (null: none is fetched).
  std::shared_ptr<client::Client> Client;
  // Who is told of every price change (the running mode); null: nobody.
  MarketListener* Listener = nullptr;
  // The run's clock, for the symbols' LastUpdated (the recording's in a replay). Set before
  // the first price arrives.
  utils::WallClock Now = utils::SystemNow;

  // Inserts under upper(base)+upper(quote), replacing an entry with the same key; the symbol
  // gets the next Slot. Start-up only.
  void Add(std::shared_ptr<Symbol> symbol);
  // One more than the highest Slot given (the size of a table indexed by Slot).
  uint32_t SlotCount() const { return nextSlot_; }

  // The symbol under exactly this key, or nullptr.
  std::shared_ptr<Symbol> Find(std::string_view key) const;
  // The same without taking a reference (symbols live as long as the order book), through
  // the name index: the stream path's look-up.
  Symbol* Lookup(std::string_view key) const { return index_.Find(key); }

  // Looks the key up exactly as passed. value: found. Absent key: found = false and
  // the error "key %s doesn't exist on map Orderbook.Symbols". Otherwise found = true
  // and whatever Update of the symbol returned.
  utils::Result<bool> UpdateBookTicker(std::string_view key, BookTicker ticker);

  // Loads the exchange's book-ticker snapshot, stores a first ticker for every symbol
  // of the pair set and writes orderbook.csv in the working directory (created 0644 less
  // the umask; an existing file keeps its mode). value: the number of rows. Errors: the
  // file cannot be opened, or the snapshot request fails. A failed write of the rows is
  // logged at error level and is not an error: the tickers are stored all the same.
  utils::Result<int64_t> FillPrices();

  // FillPrices with a given snapshot and file path (the snapshot is already fetched).
  utils::Result<int64_t> WriteSnapshot(const std::vector<client::BookTicker>& tickers, const std::string& path);

 private:
  uint32_t nextSlot_ = 0;
  SymbolIndex<Symbol> index_;  // Symbols by name, filled by Add beside the map
};

// The key of a pair: upper-case base followed by upper-case quote.
std::string PairKey(const currency::Pair& pair);

// Creates the order book from the exchange information: one Symbol for every listed
// symbol that is in currency::AllSymbols.
utils::Result<std::shared_ptr<Orderbook>> FillOrderBook(std::shared_ptr<client::Client> client,
                                                        const utils::Config& config);

// The same, from exchange information already fetched.
std::shared_ptr<Orderbook> BuildOrderBook(const client::ExchangeInfo& info, std::shared_ptr<client::Client> client,
                                          const utils::Config& config);

}  // namespace arbitrage
