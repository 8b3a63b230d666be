// Realistic fills of simulated triangles: one leg at a time on the engine's timers.
#include "arbitrage/fill_model.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "arbitrage/counts.h"
#include "arbitrage/engine.h"
#include "arbitrage/orderbook.h"
#include "arbitrage/rounding.h"
#include "arbitrage/triangle.h"
#include "base/text.h"
#include "logger/colors.h"
#include "logger/format.h"
#include "logger/journal.h"
#include "logger/logger.h"

namespace arbitrage {

namespace {

// Nothing filled: the whole amount stays.
SimulatedFill nothing(double amount, LegRefusal why) {
  SimulatedFill f;
  f.unfilled = amount;
  f.refusal = why;
  return f;
}

// The quantity cut to the symbol's lot step; false when it cannot be cut.
bool cut(const Symbol& symbol, double quantity, double& out) {
  if (symbol.lotStep().Cut(quantity, out)) return true;
  auto [q, err] = StepSizeQuantityFloat(symbol, quantity);
  out = q;
  return !err;
}

}  // namespace

SimulatedFill FillAtBest(const Symbol& symbol, bool buy, double price, double bestQty, double amount, double keep) {
  if (!(price > 0) || !std::isfinite(price) || !(amount > 0)) return nothing(amount, LegRefusal::kBelowMinQty);
  SimulatedFill f = FillQuantityAtBest(symbol, buy, price, bestQty, buy ? amount / price : amount, keep);
  f.unfilled = f.quantity > 0 ? std::max(0.0, amount - f.spent) : amount;
  return f;
}

SimulatedFill FillQuantityAtBest(const Symbol& symbol, bool buy, double price, double bestQty, double quantity,
                                 double keep) {
  const double amount = buy ? quantity * price : quantity;
  if (!(price > 0) || !std::isfinite(price) || !(quantity > 0)) return nothing(amount, LegRefusal::kBelowMinQty);
  double wanted = quantity;
  if (bestQty > 0) wanted = std::min(wanted, bestQty);
  double filled = 0;
  if (!std::isfinite(wanted) || !cut(symbol, wanted, filled)) return nothing(amount, LegRefusal::kBelowMinQty);
  // Capped and cut already: SettleLeg checks the rules only.
  const LegFill settled = SettleLeg(buy, price, filled, 0, symbol.rules(), keep);
  if (settled.refusal != LegRefusal::kNone) return nothing(amount, settled.refusal);
  SimulatedFill f;
  f.quantity = filled;
  f.spent = settled.spent;
  f.received = settled.received;
  f.unfilled = std::max(0.0, amount - settled.spent);
  return f;
}

namespace {

// One triangle's chain of leg fills, kept alive by the timer tasks that carry it.
struct Chain {
  TriangleEngine* engine = nullptr;
  std::shared_ptr<Triangle> triangle;
  double expected = 0;
  double amount = 0;      // what the next leg spends, in its currency
  double usdcSpent = 0;   // what the first leg took
  int leg = 0;            // the next leg to fill
  std::chrono::milliseconds latency{0};
  std::vector<std::pair<std::string, double>> left;  // per asset, what the legs left unspent
};

const Path& pathOf(const Triangle& t, int leg) { return leg == 0 ? *t.PathA : leg == 1 ? *t.PathB : *t.PathC; }

// The asset a leg spends: the quote of a purchase, the base of a sale.
const std::string& spends(const Path& p) { return p.buy ? p.Pair.Quote.Symbol : p.Pair.Base.Symbol; }

// The leg's fill at the book as it is now.
SimulatedFill fillNow(Chain& c, const Path& path) {
  Orderbook& ob = c.engine->Book();
  const Symbol* symbol = path.symbol ? path.symbol : ob.Lookup(path.key);
  double price = 0, best = 0;
  if (!symbol || !symbol->LoadTradingQuote(path.buy, price, best)) return nothing(c.amount, LegRefusal::kBelowMinQty);
  return FillAtBest(*symbol, path.buy, price, best, c.amount, 1 - ob.Config.GeneralConfig->FeeRate);
}

// What the coins the legs left bring back sold at once on their USDC symbols, at the best bid of
// this moment (as the live recovery sells what a triangle strands), the lot step, the rules and
// the fee applied. Coins without a priced USDC symbol, or too few to sell, bring nothing.
double leftoverValue(const Chain& c) {
  Orderbook& ob = c.engine->Book();
  const double keep = 1 - ob.Config.GeneralConfig->FeeRate;
  double usdc = 0;
  for (const auto& [asset, amount] : c.left) {
    const std::string upper = utils::Upper(asset);
    if (upper == "USDC") {
      usdc += amount;
      continue;
    }
    const Symbol* symbol = ob.Lookup(upper + "USDC");
    double bid = 0, best = 0;
    if (!symbol || !symbol->LoadTradingQuote(false, bid, best)) continue;
    usdc += FillAtBest(*symbol, false, bid, best, amount, keep).received;
  }
  return usdc;
}

// Journals and counts the execution, then frees the engine's slot.
void finish(Chain& c, double usdcBack) {
  TriangleEngine& engine = *c.engine;
  const std::string& name = c.triangle->String();
  const double realised = usdcBack + leftoverValue(c) - c.usdcSpent;
  logger::InfoFmt("Triangle %s filled %s: expected profit %g, realised %g", name,
                  logger::Colored(logger::kYellow, "in simulation"), c.expected, realised);
  if (engine.TradeLogger) {
    logger::Event::TextFields leftover;
    for (const auto& [asset, amount] : c.left) leftover.emplace_back(asset, logger::FormatFloat(amount));
    logger::JournalTriangleSimulated(*engine.TradeLogger, name, c.expected, realised, leftover);
  }
  if (engine.Counts) {
    engine.Counts->Executions.fetch_add(1, std::memory_order_relaxed);
    engine.Counts->Profit.fetch_add(realised, std::memory_order_relaxed);
  }
  counts::SimulatedExecutions.Add();
  {
    std::lock_guard<std::mutex> guard(engine.ExecutionLock);
    engine.IsExecuting = false;
  }
  logger::DebugFmt("Triangle %s execution completed, global lock released", name);
}

void schedule(std::shared_ptr<Chain> c);

// Fills the chain's next leg, then schedules the one after or finishes.
void fillLeg(const std::shared_ptr<Chain>& c) {
  const Path& path = pathOf(*c->triangle, c->leg);
  const SimulatedFill f = fillNow(*c, path);
  // What the first leg does not spend stays USDC; what a later leg leaves are coins bought before.
  if (c->leg > 0 && f.unfilled > 0) c->left.emplace_back(spends(path), f.unfilled);
  if (f.refusal != LegRefusal::kNone)
    logger::InfoFmt("Triangle %s: %s %s filled nothing (%s)", c->triangle->String(), path.Direction, path.key,
                    RefusalText(f.refusal));
  if (c->leg == 0) c->usdcSpent = f.spent;
  c->amount = f.received;
  if (f.refusal != LegRefusal::kNone || c->leg == 2) return finish(*c, c->leg == 2 ? f.received : 0);
  ++c->leg;
  schedule(c);
}

void schedule(std::shared_ptr<Chain> c) {
  TimerService& timers = *c->engine->Timers;
  const auto latency = c->latency;
  timers.After(latency, [c = std::move(c)] { fillLeg(c); });
}

}  // namespace

void StartRealisticFill(TriangleEngine& engine, std::shared_ptr<Triangle> triangle, double expectedProfit) {
  auto c = std::make_shared<Chain>();
  c->engine = &engine;
  c->triangle = std::move(triangle);
  c->expected = expectedProfit;
  c->amount = engine.Book().Config.TriangleConfig->OrderUSDCAmount;
  c->latency = std::chrono::milliseconds(engine.Book().Config.GeneralConfig->SimulationLatencyMs);
  schedule(std::move(c));
}

}  // namespace arbitrage
