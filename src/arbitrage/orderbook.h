#pragma once
// The order book: one entry per tradable symbol with its pair, the exchange's
// precisions and trading rules, the latest book ticker and, in triangle mode,
// the triangles in which the symbol is a leg.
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

#include "arbitrage/timers.h"
#include "currency/pairs.h"
#include "utils/config.h"
#include "base/result.h"

namespace client {
class Client;
struct ExchangeInfo;
struct BookTicker;
}  // namespace client

namespace logger {
class Logger;
}

namespace arbitrage {

class Triangle;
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

// A copy of a ticker's best ask and bid texts, taken without locks or reference counts.
struct PriceTexts {
  static constexpr size_t kMaxText = 32;  // longer texts are not copied (see Symbol::LoadPrices)
  bool present = false;                   // false: no ticker stored yet
  uint8_t askLen = 0;
  uint8_t bidLen = 0;
  char ask[kMaxText];
  char bid[kMaxText];

  std::string_view Ask() const { return {ask, askLen}; }
  std::string_view Bid() const { return {bid, bidLen}; }
};

class Symbol {
 public:
  currency::Pair Pair;
  int8_t BasePrecision = 0;
  int8_t QuotePrecision = 0;
  ExchangeFilter Filter;
  // When Update last stored a ticker; the epoch before the first update.
  std::atomic<std::chrono::system_clock::time_point> LastUpdated{};
  // Every triangle with this symbol as a leg, in the order discovery attached them.
  // Guarded by Lock.
  std::vector<std::shared_ptr<Triangle>> Triangles;
  // Guards Triangles and serialises Update of this symbol.
  std::mutex Lock;

  // The latest book ticker, read without locks; nullptr before the first update.
  std::shared_ptr<const BookTicker> Ticker() const;

  // Stores the ticker, stamps the time and, in triangle mode, evaluates every
  // triangle of the symbol in order on the calling thread, stopping at the first error.
  utils::Error Update(BookTicker ticker, Orderbook& ob);

  // Replaces the stored ticker (no time stamp, no triangle evaluation).
  void StoreTicker(std::shared_ptr<const BookTicker> ticker);

  // A consistent copy of the latest ticker's ask and bid texts (both from the same
  // ticker). false: a text is too long to copy; Ticker() then has them.
  bool LoadPrices(PriceTexts& out) const;

 private:
  // The latest ask and bid texts under a sequence lock: odd while a store is under way.
  // Every word is an atomic (release stores, acquire loads), so readers never race.
  static constexpr size_t kTextWords = PriceTexts::kMaxText / 8;
  std::atomic<uint32_t> priceSeq_{0};
  std::atomic<uint64_t> priceHeader_{0};  // bit 0: present, bit 1: too long, askLen << 8, bidLen << 16
  std::atomic<uint64_t> askWords_[kTextWords] = {};
  std::atomic<uint64_t> bidWords_[kTextWords] = {};
  uint32_t beginPriceStore();
  void writePrices(const BookTicker* ticker);
  void endPriceStore(uint32_t seq);

#if defined(__SANITIZE_THREAD__)
  // libstdc++ 12 guards atomic<shared_ptr> with a lock bit that ThreadSanitizer cannot
  // see, so every load/store pair is reported as a race. Thread-sanitized builds use a
  // plain mutex instead, so that the rest of the concurrent code can be checked.
  mutable std::mutex bookDataMutex;
  std::shared_ptr<const BookTicker> bookData;
#else
  std::atomic<std::shared_ptr<const BookTicker>> bookData;
#endif
};

// Hashing that accepts std::string_view without building a std::string.
struct SymbolKeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

using SymbolMap = std::unordered_map<std::string, std::shared_ptr<Symbol>, SymbolKeyHash, std::equal_to<>>;

class Orderbook {
 public:
  // Filled once at start-up (Add) and only read afterwards: concurrent lookups need no lock.
  SymbolMap Symbols;
  utils::Config Config;
  std::shared_ptr<client::Client> Client;
  std::shared_ptr<logger::Logger> TradeLogger;
  std::mutex ExecutionLock;  // serialises taking and freeing the execution slot
  std::atomic<bool> IsExecuting{false};  // changed only under ExecutionLock; read without it

  // How Update evaluates one triangle of an updated symbol in triangle mode.
  // Empty (the default): updateTriangle of the triangle. Set only before any update runs.
  std::function<utils::Error(const std::shared_ptr<Triangle>&, Orderbook&)> EvaluateTriangle;

  // Counts of the triangle gating, kept only while set (the replay's summary); set before
  // any update runs. Relaxed atomics: any thread may count.
  struct GatingCounts {
    std::atomic<uint64_t> Evaluations{0};    // triangles priced (not on cooldown, slot free)
    std::atomic<uint64_t> Opportunities{0};  // of those, found with a profit above the threshold
    std::atomic<uint64_t> Executions{0};     // simulated executions
    std::atomic<double> Profit{0};           // their summed profit figures
  };
  GatingCounts* Counts = nullptr;

  // The timer service of the triangles' cooldowns (FindTriangles hands it to each triangle).
  // Its own thread by default; the replay puts one on the recording's clock here before
  // discovery. Declared after Symbols, so it is stopped while the triangles still exist.
  std::shared_ptr<TimerService> Timers = NewTimerThread();

  // Inserts under upper(base)+upper(quote), replacing an entry with the same key.
  // Start-up only.
  void Add(std::shared_ptr<Symbol> symbol);

  // The symbol under exactly this key, or nullptr.
  std::shared_ptr<Symbol> Find(std::string_view key) const;

  // Looks the key up exactly as passed. value: found. Absent key: found = false and
  // the error "key %s doesn't exist on map Orderbook.Symbols". Otherwise found = true
  // and whatever Update of the symbol returned.
  utils::Result<bool> UpdateBookTicker(std::string_view key, BookTicker ticker);

  // Loads the exchange's book-ticker snapshot, stores a first ticker for every symbol
  // of the pair set and writes orderbook.csv in the working directory.
  // value: the number of rows written.
  utils::Result<int64_t> FillPrices();

  // FillPrices with a given snapshot and file path (the snapshot is already fetched).
  utils::Result<int64_t> WriteSnapshot(const std::vector<client::BookTicker>& tickers, const std::string& path);
};

// The key of a pair: upper-case base followed by upper-case quote.
std::string PairKey(const currency::Pair& pair);

// Creates the order book from the exchange information: one Symbol for every listed
// symbol that is in currency::AllSymbols.
utils::Result<std::shared_ptr<Orderbook>> FillOrderBook(std::shared_ptr<client::Client> client,
                                                        const utils::Config& config,
                                                        std::shared_ptr<logger::Logger> tradeLogger);

// The same, from exchange information already fetched.
std::shared_ptr<Orderbook> BuildOrderBook(const client::ExchangeInfo& info, std::shared_ptr<client::Client> client,
                                          const utils::Config& config, std::shared_ptr<logger::Logger> tradeLogger);

}  // namespace arbitrage
