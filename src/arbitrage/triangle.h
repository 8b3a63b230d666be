#pragma once
// Triangles: three-leg cycles USDC -> X -> Y -> USDC, their pricing through the
// result cache, and the gating that lets at most one of them execute at a time.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "arbitrage/cache.h"
#include "arbitrage/counts.h"
#include "arbitrage/decimal.h"
#include "arbitrage/order.h"
#include "arbitrage/orderbook.h"
#include "arbitrage/timers.h"
#include "arbitrage/triangle_rows.h"
#include "client/records.h"
#include "currency/pairs.h"
#include "base/result.h"

namespace arbitrage {

struct LegReport;  // execute.h
struct ExecutedLeg;  // execute.cpp
class TriangleEngine;  // engine.h
struct FlightRecord;  // flight.h
struct Carried;  // execute.h
class SlotRelease;  // triangle.cpp

// Outcome of pricing one leg as the exchange fills it (see leg_fill.h): the base quantity
// bought or sold (cut to the lot step), the quote side of the fill (spent by a purchase,
// received less the fee by a sale), what the leg takes and what it passes on (less the fee),
// and why the exchange would not fill it whole at the best price (kNone: it would).
struct PathResult {
  double executed = 0;
  double quote = 0;
  double spent = 0;
  double received = 0;
  LegRefusal refusal = LegRefusal::kNone;
  utils::Error err;
};

struct FirstLeg;  // execute.h

// What a leg's market order is worked out to be from its symbol's best price (see Path::Plan).
struct LegPlan {
  double quoteQty = 0;    // the figures of the amount, for the log line
  double baseQty = 0;
  Decimal base;
  std::string priceText;  // the ask of a purchase, the bid of a sale
  Decimal spendBase;      // the base quantity to send, before the lot step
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
  // (BUY) or bid (SELL) and the quantity there, the base quantity cut down to the symbol's
  // lot step and the fee taken from what the leg receives.
  PathResult simulatePathWithBookTicker(Orderbook& ob, const Symbol& sym, const BookTicker& ticker,
                                        double amount) const;
  // The same at these texts (the quantity at the price the leg trades; empty: no cap).
  PathResult simulatePath(Orderbook& ob, const Symbol& sym, std::string_view ask, std::string_view bid,
                          std::string_view bestQty, double amount) const;
  // The same at this price (the ask of a BUY leg, the bid of a sale) and the quantity there
  // (0: no cap), already parsed.
  PathResult priceAt(Orderbook& ob, const Symbol& sym, double price, double bestQty, double amount) const;

  // Places this leg's market order: a BUY spends amount of the quote currency at the
  // best ask, a sale sells amount of the base at the best bid. The base quantity is
  // cut to the lot step and written with the symbol's base precision.
  utils::Result<client::OrderResponse> Execute(client::Client& c, const Symbol& sym, double amount) const;
  // The same through gw, logging the figures of amount but spending spend (what the account
  // holds; it may be less than amount by the commission). report (may be null): what became
  // of the order (see LegReport).
  utils::Result<client::OrderResponse> Execute(const OrderGateway& gw, const Symbol& sym, double amount, double spend,
                                               LegReport* report) const;
  // Execute's first half: the order worked out at the symbol's latest ticker (no ticker, or a
  // figure that cannot be worked out: an error, nothing is sent).
  utils::Result<LegPlan> Plan(const Symbol& sym, double amount, double spend) const;
  // Execute's second half for an order already sent (first): the plan's log line, then the
  // answer read and taken in as Execute takes it in.
  utils::Result<client::OrderResponse> Finish(const OrderGateway& gw, const Symbol& sym, FirstLeg& first,
                                              LegReport* report) const;

 private:
  // The line that says what the leg is about to buy or sell.
  void logPlan(const LegPlan& plan) const;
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
  // Where the end of a cooldown is scheduled: the engine's service, set by its discovery.
  // Not owning (the engine keeps it for the whole run); null: DefaultTimers().
  TimerService* timers = nullptr;

  static constexpr double kProfitThreshold = 0.01;  // acted on only when profit is above this

  // "[A -> B -> C]" with the three legs' order-book keys.
  const std::string& String() const { return name_; }

  // Prices the cycle as the exchange would fill it at the order amount (ORDER_USDC_AMOUNT):
  // leg by leg at the best price, each quantity cut to the lot step, the fee taken from what
  // every leg receives, what arrives carried on; coins the cuts leave behind count for nothing.
  // profit: the USDC the last leg brings back less the USDC the first leg spends; found:
  // profit >= 0. A leg the exchange would refuse (minimum quantity or notional, maximum
  // quantity) or the best level could not fill whole makes the cycle not executable: not
  // found, profit 0, priced false.
  // With verbose logging on it is answered from the cache when the same texts were priced
  // before, with the cache's debug lines; off, nothing observable depends on the cache, and
  // the cycle is priced from the numbers each symbol parsed when its ticker was stored. Both
  // give the same result.
  // Errors: a leg's symbol missing from the order book (not cached); a bad price or rounding
  // failure (cached). A leg with no ticker yet, or whose price is 0 (an empty book side),
  // skips the cycle quietly as not priced; the symbol warns once per empty side.
  // row (may be null): this triangle's row in the symbol being updated (see triangle_rows.h),
  // which prices it from the same numbers without visiting the legs' rules.
  ArbitrageResult TestArbitrage(Orderbook& ob, const TriangleRow* row = nullptr);
  // Prices the cycle at the current tickers without the cache.
  ArbitrageResult SimulateArbitrage(Orderbook& ob);

  // Skips when another triangle holds the engine's execution slot, else TryExecuteTriangle.
  // row (may be null): this triangle's pricing row in the symbol that changed (TestArbitrage).
  // price (may be null): that row already priced by PriceRows, with verbose logging off.
  utils::Error updateTriangle(TriangleEngine& engine, const TriangleRow* row = nullptr,
                              const RowPrice* price = nullptr);
  // Prices the triangle (or takes price, unless undecided) and, when profitable above the
  // threshold, takes the engine's execution slot and trades it (simulated or live). Live with
  // an execution thread (TriangleEngine::Executor), the orders run there and this returns at
  // once; the slot is freed and an error logged there.
  utils::Error TryExecuteTriangle(TriangleEngine& engine, const TriangleRow* row = nullptr,
                                  const RowPrice* price = nullptr);
  // What pricing reads of the three legs, for a symbol's rows.
  TriangleRow Row();
  // Resting after a trade: the gating skips it without pricing or counting it. The flag is
  // read only while some triangle rests (it is set after the count goes up and cleared before
  // it goes down), so that pricing does not visit every triangle for it.
  bool Resting() const {
    return counts::Cooling.load(std::memory_order_acquire) > 0 && OnCooldown.load(std::memory_order_acquire);
  }
  // Starts a cooldown unless one is running; returns at once. The cooldown ends on the
  // timer service, which clears OnCooldown and logs the "UNLOCKED" line.
  void Cooldown(std::chrono::milliseconds length);

  // Live three-leg execution starting with usdcAmount USDC; starts the cooldown after a
  // completed triangle and records what it really did (see recordLive) beside
  // expectedProfit, the figure it was decided on. value: the triangle was already on cooldown
  // (nothing traded).
  // first: leg A already sent by sendFirstLeg (the rest of the checks passed before it went
  // out, so nothing then stops the execution before its answer is read).
  utils::Result<bool> Execute(TriangleEngine& engine, double usdcAmount, double expectedProfit = 0,
                              FirstLeg* first = nullptr);
  // On the deciding thread, once the triangle holds the execution slot in live mode: leg A
  // checked, worked out, noted in the flight note and written to the order connection at
  // once, without waiting for its answer (client::Client::TrySendOrder), so that the order
  // leaves before anything else is done. Null when it did not go out that way (a check failed,
  // the connection is busy or closed, orders are held back): Execute then does all of it.
  std::shared_ptr<FirstLeg> sendFirstLeg(TriangleEngine& engine, double usdcAmount);

 private:
  struct Leg {
    Symbol* symbol = nullptr;
    PriceTexts prices;                         // the latest ask and bid and their quantities, copied
    std::shared_ptr<const BookTicker> ticker;  // only when the texts are too long to copy
    std::string_view ask, bid, qty;            // into prices or ticker; qty: at the side the leg trades
  };
  // Resolves the three legs' symbols and latest tickers; fails without a cache entry.
  // unpriced: the leg with no ticker yet (-1: none), which is not an error.
  utils::Error loadLegs(Orderbook& ob, Leg (&legs)[3], int& unpriced) const;
  // Prices the cycle at exactly these tickers.
  ArbitrageResult simulate(Orderbook& ob, const Leg (&legs)[3]);
  // Loads the legs; false with the answer when a leg's symbol is missing (an error), has no
  // price yet or an empty trading side (skipped).
  bool legsReady(Orderbook& ob, Leg (&legs)[3], ArbitrageResult& answer);
  // The result of a row priced from the numbers (not kUndecided).
  static ArbitrageResult Priced(const RowPrice& price);
  // Prices the cycle from the legs' parsed prices (no text, no cache).
  ArbitrageResult priceFromNumbers(Orderbook& ob, const TriangleRow& row);
  // Prices the cycle from the legs' texts (no cache): the same result, for the rare cases.
  ArbitrageResult priceFromTexts(Orderbook& ob);
  // The leg's symbol: resolved at discovery, else looked up by key.
  Symbol* resolveLeg(Orderbook& ob, int leg) const {
    return legSymbol_[leg] ? legSymbol_[leg] : ob.Lookup(paths_[leg]->key);
  }
  // Whether a leg's prices may be stale: a stream carrying its symbol is down or has not
  // been refreshed since it reopened (one relaxed load per leg).
  bool anyLegStale(Orderbook& ob) const;
  // A simulated execution under realistic fills (fill_model.h): the slot goes to the fill's
  // chain of legs, the cooldown starts now.
  utils::Error simulateFills(TriangleEngine& engine, double profit, SlotRelease& release);
  // Execute at the order amount, with the gating's warning and error for a triangle found on
  // cooldown.
  utils::Error executeLive(TriangleEngine& engine, double profit, FirstLeg* first = nullptr);
  // The three orders of a live execution, each leg's amount carried into the next; a leg that
  // fails reverses the one before it (see tryExecutePathWithRollback). The error names the leg.
  // note: the flight note's record, kept up to date with the coins the next order spends.
  utils::Error executeLegs(TriangleEngine& engine, const OrderGateway& gw, const std::shared_ptr<Symbol>& symA,
                           double usdcAmount, ExecutedLeg (&legs)[3], FlightRecord& note, FirstLeg* first);
  // After leg B or C failed (report: what its attempt and the reversal of the leg before it did):
  // the previous leg's coins that stayed, or may have stayed, go to the recovery (or halt the
  // symbol without one); coins a reversal of leg B gave back go back through leg A (handBack).
  void settleFailedLeg(TriangleEngine& engine, const LegReport& report, Symbol* sym, const Path& path,
                       Symbol& prevSym, const Path& prevPath, Symbol& symA, const Carried& carried, double feeRate);
  // What a completed live execution did to the account, from the exchange's answers: the
  // realised profit (the account's USDC change) logged and journalled beside the expected one,
  // with the coins left over per asset (summed over the run in TriangleEngine::Leftovers).
  void recordLive(TriangleEngine& engine, const ExecutedLeg (&legs)[3], double expectedProfit);
  // Leg C failed and leg B was reversed: the coins that reversal gave back (what leg A bought)
  // are handed to the recovery, which sells them back to USDC through leg A's symbol.
  void handBack(TriangleEngine& engine, Symbol& symA, const client::OrderResponse& reversal, const Path& reversed,
                double feeRate);
  // Adds an execution's left-over coins to the run's totals; says once per asset when its
  // total is worth the minimum order of its USDC symbol.
  void noteLeftovers(TriangleEngine& engine, const std::vector<std::pair<std::string, Decimal>>& leftovers);
  // The answer for a leg whose trading side is priced 0: warns once per symbol and side.
  ArbitrageResult skipEmptySide(Orderbook& ob, int leg, Symbol& sym);
  // The answer for a leg with no price yet: skipped quietly (a debug line when verbose).
  ArbitrageResult skipUnpriced(Orderbook& ob, int leg);
  // The answer for a leg the exchange would not fill whole (a debug line when verbose).
  ArbitrageResult notExecutable(Orderbook& ob, int leg, const PathResult& r);

  // Read on every pricing, kept together: the legs' paths, symbols and directions.
  const Path* paths_[3];
  Symbol* legSymbol_[3];
  bool legBuy_[3];
  std::string name_;
};

// Finds every cycle USDC -> X -> Y -> USDC the order book's symbols allow, one worker per USDC
// symbol, and returns them in the order of the order book's table (the same order book always
// gives the same list). Both orientations of a cycle through two USDC symbols are found. The
// triangle engine attaches them to their symbols (TriangleEngine::Discover).
std::vector<std::shared_ptr<Triangle>> FindTriangles(Orderbook& ob);

}  // namespace arbitrage
