#pragma once
// Triangles: three-leg cycles USDC -> X -> Y -> USDC, their pricing through the
// result cache, and the gating that lets at most one of them execute at a time.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "arbitrage/cache.h"
#include "arbitrage/orderbook.h"
#include "client/records.h"
#include "currency/pairs.h"
#include "base/result.h"

namespace arbitrage {

struct LegReport;  // execute.h

// Outcome of pricing one leg: base quantity bought or sold (lot-step rounded) and
// the quote amount after the fee.
struct PathResult {
  double executed = 0;
  double quote = 0;
  utils::Error err;
};

// One leg of a triangle; immutable after discovery and shared between triangles.
class Path {
 public:
  Path(currency::Pair pair, std::string direction, std::shared_ptr<Symbol> symbol = nullptr);

  currency::Pair Pair;
  std::string Direction;  // "BUY": spend quote for base at the ask; "SELL": sell base at the bid
  bool buy = false;       // Direction == "BUY"
  std::string key;        // order-book key: upper-case base followed by quote
  // The leg's symbol, resolved at discovery; when absent it is looked up by key. Not owning:
  // the order book owns its symbols (which hold their triangles) for the whole run.
  Symbol* symbol = nullptr;

  // Prices this leg for amount (in the currency the leg spends) at the ticker's ask
  // (BUY) or bid (SELL), rounding the base quantity down to the symbol's lot step.
  PathResult simulatePathWithBookTicker(Orderbook& ob, const Symbol& sym, const BookTicker& ticker,
                                        double amount) const;
  // The same at these ask and bid texts.
  PathResult simulatePath(Orderbook& ob, const Symbol& sym, std::string_view ask, std::string_view bid,
                          double amount) const;
  // The same at this price (the ask of a BUY leg, the bid of a sale), already parsed.
  PathResult priceAt(Orderbook& ob, const Symbol& sym, double price, double amount) const;

  // Places this leg's market order: a BUY spends amount of the quote currency at the
  // best ask, a sale sells amount of the base at the best bid. The base quantity is
  // cut to the lot step and written with the symbol's base precision.
  utils::Result<client::OrderResponse> Execute(client::Client& c, const Symbol& sym, double amount) const;
  // The same through gw, logging the figures of amount but spending spend (what the account
  // holds; it may be less than amount by the commission). report (may be null): what became
  // of the order (see LegReport).
  utils::Result<client::OrderResponse> Execute(const OrderGateway& gw, const Symbol& sym, double amount, double spend,
                                               LegReport* report) const;
};

// Shared by the order book's symbols and the discovery result; never removed.
// Lock rules: the legs, their symbols and the name are fixed at construction and read
// without locks; OnCooldown is an atomic (set by Cooldown's test-and-set, cleared by the
// cooldown's timer); the result cache has a lock of its own. Pricing takes no lock.
class Triangle : public std::enable_shared_from_this<Triangle> {
 public:
  Triangle(std::shared_ptr<Path> a, std::shared_ptr<Path> b, std::shared_ptr<Path> c);

  std::shared_ptr<Path> PathA;  // USDC and the first coin
  std::shared_ptr<Path> PathB;  // first coin and middle coin
  std::shared_ptr<Path> PathC;  // middle coin and USDC
  std::atomic<bool> OnCooldown{false};
  std::shared_ptr<PriceCache> priceCache = std::make_shared<PriceCache>();
  // How long a triangle rests after a trade (tests shorten it).
  std::chrono::milliseconds CooldownLength{std::chrono::seconds(10)};
  // Where the end of a cooldown is scheduled: the order book's service, set by discovery.
  // Not owning (the order book keeps it for the whole run); null: DefaultTimers().
  TimerService* timers = nullptr;

  static constexpr double kProfitThreshold = 0.01;  // acted on only when profit is above this

  // "[A -> B -> C]" with the three legs' order-book keys.
  const std::string& String() const { return name_; }

  // Prices the cycle at the current tickers. With verbose logging on it is answered from
  // the cache when the six price texts were priced before, with the cache's debug lines;
  // off, nothing observable depends on the cache, and the cycle is priced from the
  // numbers each symbol parsed when its ticker was stored. Both give the same result.
  // Errors: a leg's symbol missing from the order book or without a ticker (not cached);
  // a bad price or rounding failure (cached). A leg whose price is 0 (an empty book side)
  // skips the cycle quietly as not profitable; the symbol warns once per side.
  ArbitrageResult TestArbitrage(Orderbook& ob);
  // Prices the cycle at the current tickers without the cache.
  ArbitrageResult SimulateArbitrage(Orderbook& ob);

  // Skips when another triangle holds the execution slot, else TryExecuteTriangle.
  utils::Error updateTriangle(Orderbook& ob);
  // Prices the triangle and, when profitable above the threshold, takes the global
  // execution slot and trades it (simulated or live).
  utils::Error TryExecuteTriangle(Orderbook& ob);
  // Starts a cooldown unless one is running; returns at once. The cooldown ends on the
  // timer service, which clears OnCooldown and logs the "UNLOCKED" line.
  void Cooldown(int seconds);
  void Cooldown(std::chrono::milliseconds length);

  // Live three-leg execution starting with usdcAmount USDC; starts the cooldown after a
  // completed triangle. value: the triangle was already on cooldown (nothing traded).
  utils::Result<bool> Execute(Orderbook& ob, double usdcAmount);

 private:
  struct Leg {
    Symbol* symbol = nullptr;
    PriceTexts prices;                         // the latest ask and bid, copied
    std::shared_ptr<const BookTicker> ticker;  // only when the texts are too long to copy
    std::string_view ask, bid;                 // into prices or ticker
  };
  // Resolves the three legs' symbols and latest tickers; fails without a cache entry.
  utils::Error loadLegs(Orderbook& ob, Leg (&legs)[3]) const;
  // Prices the cycle at exactly these tickers.
  ArbitrageResult simulate(Orderbook& ob, const Leg (&legs)[3]);
  // Prices the cycle from the legs' parsed prices (no text, no cache).
  ArbitrageResult priceFromNumbers(Orderbook& ob);
  // Prices the cycle from the legs' texts (no cache): the same result, for the rare cases.
  ArbitrageResult priceFromTexts(Orderbook& ob);
  // The leg's symbol: resolved at discovery, else looked up by key.
  Symbol* resolveLeg(Orderbook& ob, int leg) const {
    return legSymbol_[leg] ? legSymbol_[leg] : ob.Lookup(paths_[leg]->key);
  }
  // Whether a leg's prices may be stale: a stream carrying its symbol is down or has not
  // been refreshed since it reopened (one relaxed load per leg).
  bool anyLegStale(Orderbook& ob) const;
  // The answer for a leg whose trading side is priced 0: warns once per symbol and side.
  ArbitrageResult skipEmptySide(Orderbook& ob, int leg, Symbol& sym);

  // Read on every pricing, kept together: the legs' paths, symbols and directions.
  const Path* paths_[3];
  Symbol* legSymbol_[3];
  bool legBuy_[3];
  std::string name_;
};

// Finds every cycle USDC -> X -> Y -> USDC the order book's symbols allow, one worker
// per USDC symbol; attaches each triangle once to each of its three symbols and
// returns all of them. Both orientations of a cycle through two USDC symbols are found.
std::vector<std::shared_ptr<Triangle>> FindTriangles(Orderbook& ob);

}  // namespace arbitrage
