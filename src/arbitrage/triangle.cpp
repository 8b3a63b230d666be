// Triangle records and execution gating: the global execution slot, the profit
// threshold, the simulated execution and the cooldown.
#include "arbitrage/triangle.h"

#include <mutex>

#include "arbitrage/closest.h"
#include "arbitrage/counts.h"
#include "arbitrage/engine.h"
#include "arbitrage/execute.h"
#include "arbitrage/fill_model.h"
#include "base/text.h"
#include "logger/colors.h"
#include "logger/journal.h"
#include "logger/logger.h"

namespace arbitrage {

Path::Path(currency::Pair pair, std::string direction, std::shared_ptr<Symbol> sym)
    : Pair(std::move(pair)), Direction(std::move(direction)), symbol(sym.get()) {
  buy = Direction == "BUY";
  key = PairKey(Pair);
}

Triangle::Triangle(std::shared_ptr<Path> a, std::shared_ptr<Path> b, std::shared_ptr<Path> c)
    : PathA(std::move(a)), PathB(std::move(b)), PathC(std::move(c)) {
  name_ = "[" + PathA->key + " -> " + PathB->key + " -> " + PathC->key + "]";
  const Path* paths[3] = {PathA.get(), PathB.get(), PathC.get()};
  for (int i = 0; i < 3; ++i) {
    paths_[i] = paths[i];
    legSymbol_[i] = paths[i]->symbol;
    legBuy_[i] = paths[i]->buy;
  }
}

// Frees the global execution slot on every way out of an execution.
class SlotRelease {
 public:
  SlotRelease(TriangleEngine& engine, const std::string& name) : engine_(engine), name_(name) {}
  // The slot stays taken: whoever the execution was handed to frees it.
  void HandOver() { handedOver_ = true; }
  ~SlotRelease() {
    if (handedOver_) return;
    {
      std::lock_guard<std::mutex> guard(engine_.ExecutionLock);
      engine_.IsExecuting = false;
    }
    logger::DebugFmt("Triangle %s execution completed, global lock released", name_);
  }
  SlotRelease(const SlotRelease&) = delete;
  SlotRelease& operator=(const SlotRelease&) = delete;

 private:
  TriangleEngine& engine_;
  const std::string& name_;
  bool handedOver_ = false;
};

bool Triangle::anyLegStale(Orderbook& ob) const {
  for (int leg = 0; leg < 3; ++leg) {
    const Symbol* symbol = resolveLeg(ob, leg);
    if (symbol && symbol->PricesStale()) return true;
  }
  return false;
}

utils::Error Triangle::updateTriangle(TriangleEngine& engine, const TriangleRow* row, const RowPrice* price) {
  if (engine.IsExecuting.load(std::memory_order_acquire)) {
    if (engine.Book().Config.GeneralConfig->VerboseLogging)
      logger::DebugFmt("Triangle %s skipped - another triangle is executing", name_);
    return {};
  }
  return TryExecuteTriangle(engine, row, price);
}

utils::Error Triangle::TryExecuteTriangle(TriangleEngine& engine, const TriangleRow* row, const RowPrice* price) {
  if (Resting()) return {};
  Orderbook& ob = engine.Book();
  auto [found, profit, err, priced] =
      price && price->outcome != RowPrice::kUndecided ? Priced(*price) : TestArbitrage(ob, row);
  if (engine.Counts) engine.Counts->Evaluations.fetch_add(1, std::memory_order_relaxed);
  counts::Evaluations.Add();
  if (err) return err;
  if (priced && ClosestWatched()) NotePricing(*this, profit);
  if (!found || !(profit > kProfitThreshold)) return {};
  // Never trade on prices that may be stale; skipped quietly (the stream worker warns
  // once per outage). Checked only here, so an event that decides nothing pays nothing.
  if (anyLegStale(ob)) return {};
  if (engine.Counts) engine.Counts->Opportunities.fetch_add(1, std::memory_order_relaxed);
  counts::Opportunities.Add();
  // Live orders only through symbols that can be sized and are not halted.
  if (!ob.Config.GeneralConfig->SimulationMode && !LegsTradable(*this, ob)) return {};

  {
    std::lock_guard<std::mutex> guard(engine.ExecutionLock);
    if (engine.IsExecuting) {
      // Lost the race for the slot: not an error, the next update tries again.
      logger::DebugFmt("Triangle %s skipped - another triangle is executing", name_);
      return {};
    }
    engine.IsExecuting = true;
  }
  SlotRelease release(engine, name_);
  if (engine.OnDecision) engine.OnDecision(*this);
  // Live, with an execution thread: leg A goes out from here at once; everything else (the lines
  // below, the hand-over, the answer and the other legs) comes after it.
  std::shared_ptr<FirstLeg> first;
  if (!ob.Config.GeneralConfig->SimulationMode && engine.Executor)
    first = sendFirstLeg(engine, ob.Config.TriangleConfig->OrderUSDCAmount);

  logger::InfoFmt("%s %s - PROFIT: %g%%", logger::Green("Arbitrage found!"), name_, profit);
  logger::DebugFmt("Triangle %s acquired global execution lock", name_);

  if (ob.Config.GeneralConfig->SimulationMode) {
    logger::Log().Info().Str("triangle", name_).Msg(
        logger::Colored(logger::kYellow, "Would execute triangle if in LIVE mode."));
    if (ob.Config.GeneralConfig->RealisticFills()) return simulateFills(engine, profit, release);
    if (engine.TradeLogger) logger::JournalTriangleExecuted(*engine.TradeLogger, name_, profit);
    if (engine.Counts) {
      engine.Counts->Executions.fetch_add(1, std::memory_order_relaxed);
      engine.Counts->Profit.fetch_add(profit, std::memory_order_relaxed);
    }
    counts::SimulatedExecutions.Add();
    Cooldown(CooldownLength);
    return {};
  }

  if (!engine.Executor) return executeLive(engine, profit);
  // The orders go out from the execution thread: this stream thread goes back to its prices.
  // That thread frees the slot once the triangle is done, and logs what went wrong.
  std::shared_ptr<Triangle> self = shared_from_this();
  TriangleEngine* e = &engine;
  auto task = [self, e, profit, first] {
    SlotRelease done(*e, self->name_);
    if (utils::Error err = self->executeLive(*e, profit, first.get())) logger::Error(err);
  };
  if (engine.Executor->Post(task)) {
    release.HandOver();
  } else if (first) {
    // The execution thread is stopping, and leg A is out: its answer and the rest are seen to here.
    release.HandOver();
    task();
  }
  return {};
}

utils::Error Triangle::simulateFills(TriangleEngine& engine, double profit, SlotRelease& release) {
  // The cooldown starts at the decision, as with instant fills. The legs fill later, on the
  // engine's timers; the last one frees the slot and journals.
  Cooldown(CooldownLength);
  release.HandOver();
  // A triangle not owned by a shared pointer (a test's) is kept alive by its owner.
  std::shared_ptr<Triangle> self = weak_from_this().lock();
  StartRealisticFill(engine, self ? self : std::shared_ptr<Triangle>(std::shared_ptr<Triangle>(), this), profit);
  return {};
}

utils::Error Triangle::executeLive(TriangleEngine& engine, double profit, FirstLeg* first) {
  auto [alreadyOnCooldown, execErr] =
      Execute(engine, engine.Book().Config.TriangleConfig->OrderUSDCAmount, profit, first);
  if (execErr) return execErr;
  if (alreadyOnCooldown) {
    logger::WarningFmt("Triangle %s LOCKED from executing trades.", name_);
    return utils::Error(logger::Sprintf("triangle %s on cooldown", name_));
  }
  counts::LiveExecutions.Add();
  return {};
}

void Triangle::Cooldown(std::chrono::milliseconds length) {
  counts::Cooling.fetch_add(1);
  if (OnCooldown.exchange(true, std::memory_order_acq_rel)) {  // the running cooldown stands
    counts::Cooling.fetch_sub(1);
    return;
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(length).count();
  logger::InfoFmt("Triangle %s has been %s for %d seconds.", name_,
                  utils::Wrap(logger::kYellowBg, "LOCKED", logger::kDefaultBg), static_cast<long long>(seconds));
  // The waiting task keeps the triangle alive; it never blocks the caller.
  std::shared_ptr<Triangle> self = weak_from_this().lock();
  TimerService& service = timers ? *timers : DefaultTimers();
  service.After(length, [this, self] {
    OnCooldown.store(false, std::memory_order_release);
    counts::Cooling.fetch_sub(1);
    logger::InfoFmt("Triangle %s has been %s.", name_, utils::Wrap(logger::kGreenBg, "UNLOCKED", logger::kDefaultBg));
  });
}

}  // namespace arbitrage
