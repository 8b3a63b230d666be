#pragma once
// Triangle mode's engine: the order book's listener that re-prices, on every price change, the
// triangles in which the changed symbol is a leg, and trades the first one found profitable above
// the threshold. It owns what only triangle mode needs: the triangles of each symbol, the one
// execution slot, the cooldown timers, the look-up timing of live orders, the thread live orders
// run on, the recovery of what a failed triangle left, the tally of left-over coins and the
// replay's counts.
//
// Lock rules: the triangle lists are built by Discover before any price reaches the engine and
// only read afterwards (no lock). ExecutionLock serialises taking and freeing the execution slot;
// IsExecuting is an atomic changed only under it and read without it (an advisory check). The
// other members are set before the first price arrives and only read afterwards; what they point
// to guards itself.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "arbitrage/execution_thread.h"
#include "arbitrage/ledger.h"
#include "arbitrage/mode.h"
#include "arbitrage/order.h"
#include "arbitrage/timers.h"
#include "arbitrage/triangle_rows.h"
#include "base/result.h"

namespace client {
class Client;
}
namespace logger {
class Logger;
}

namespace arbitrage {

class FlightFile;
class Orderbook;
class Recovery;
class Symbol;
class Triangle;

class TriangleEngine : public Mode {
 public:
  // The engine over this order book (which must outlive it), with its own timer thread.
  explicit TriangleEngine(Orderbook& book);
  // Stops the timers and the execution thread (its running execution completes first).
  ~TriangleEngine() override;
  TriangleEngine(const TriangleEngine&) = delete;
  TriangleEngine& operator=(const TriangleEngine&) = delete;

  Orderbook& Book() const { return book_; }

  // Live orders go to this exchange (null: none can be placed).
  std::shared_ptr<client::Client> Client;
  // The journal of executions; null: nothing journalled.
  std::shared_ptr<logger::Logger> TradeLogger;
  // How long a live order whose answer was lost is looked for (tests shorten it).
  LookupTiming OrderLookup;
  std::mutex ExecutionLock;              // serialises taking and freeing the execution slot
  std::atomic<bool> IsExecuting{false};  // changed only under ExecutionLock; read without it

  // How one triangle of an updated symbol is evaluated. Empty (the default): updateTriangle of the
  // triangle. Set only before any price arrives (tests and the benchmark look at each pricing).
  std::function<utils::Error(Triangle&, TriangleEngine&)> EvaluateTriangle;
  // Called on the deciding thread the moment a triangle has taken the execution slot, before
  // anything of its execution (the tick-to-trade benchmark times decisions with it without
  // changing how triangles are priced). Set only before any price arrives; null: none.
  void (*OnDecision)(const Triangle&) = nullptr;

  // Counts of the gating, kept only while set (the replay's summary); set before any price
  // arrives. Relaxed atomics: any thread may count.
  struct GatingCounts {
    std::atomic<uint64_t> Evaluations{0};    // triangles priced (not on cooldown, slot free)
    std::atomic<uint64_t> Opportunities{0};  // of those, found with a profit above the threshold
    std::atomic<uint64_t> Executions{0};     // simulated executions
    std::atomic<double> Profit{0};           // their summed profit figures
  };
  GatingCounts* Counts = nullptr;

  // The coins live triangles left over, per asset, over the run.
  LeftoverTally Leftovers;
  // Where a live triangle hands what it could not settle (see recovery.h); null: the symbol stays
  // halted (tests).
  Recovery* Recovering = nullptr;
  // Where a live triangle notes each order before it goes out (see flight.h); null: no note.
  FlightFile* Flight = nullptr;
  // The cooldowns' timer service: a thread of its own by default; a replay puts one on the
  // recording's clock here before Discover.
  std::shared_ptr<TimerService> Timers = NewTimerThread();
  // Where live triangles execute, off the stream threads, except leg A's order, which the
  // deciding thread writes before it hands the rest over (Triangle::sendFirstLeg); null: all of
  // it on the thread that decided.
  std::shared_ptr<ExecutionThread> Executor;

  // Finds every triangle of the order book (FindTriangles), gives each the engine's timers and
  // attaches it to each of its three symbols, in discovery's order. Call once, before any price
  // reaches the engine.
  const std::vector<std::shared_ptr<Triangle>>& Discover();
  // Every triangle found.
  const std::vector<std::shared_ptr<Triangle>>& Triangles() const { return triangles_; }
  // The triangles with this symbol as a leg, in the order discovery attached them.
  const std::vector<Triangle*>& TrianglesOf(const Symbol& symbol) const;
  // Attaches a triangle to a symbol by hand (tests).
  void Attach(Symbol& symbol, Triangle* triangle);

  // Evaluates every triangle of the symbol in order on the calling thread, stopping at the first
  // error. Allocates nothing. With verbose logging off and no EvaluateTriangle hook, the rows are
  // priced a batch at a time (PriceRows) and then gated in order: the same decisions, counts and
  // errors as pricing each at its turn.
  utils::Error PriceChanged(Symbol& symbol) override;
  // Ends the cooldown timers and the execution thread.
  void Stop() override;

  StreamPlan Streams() const override;
  std::string Announcement() const override { return "Looking for arbitrage opportunities..."; }

 private:
  Orderbook& book_;
  std::vector<std::shared_ptr<Triangle>> triangles_;
  std::vector<std::vector<Triangle*>> bySlot_;  // per Symbol::Slot
  // The same triangles as pricing rows (triangle_rows.h), built as they are attached: the rows
  // copy the legs' rules, which are fixed before any triangle is found.
  std::vector<TriangleRows> rowsBySlot_;
};

}  // namespace arbitrage
