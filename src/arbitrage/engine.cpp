#include "arbitrage/engine.h"

#include <algorithm>

#include "arbitrage/closest.h"
#include "arbitrage/counts.h"
#include "arbitrage/orderbook.h"
#include "arbitrage/triangle.h"

namespace arbitrage {

TriangleEngine::TriangleEngine(Orderbook& book) : book_(book) {}

TriangleEngine::~TriangleEngine() { TriangleEngine::Stop(); }

const std::vector<std::shared_ptr<Triangle>>& TriangleEngine::Discover() {
  triangles_ = FindTriangles(book_);
  for (const auto& t : triangles_) {
    t->timers = Timers.get();
    for (const Path* path : {t->PathA.get(), t->PathB.get(), t->PathC.get()}) Attach(*path->symbol, t.get());
  }
  return triangles_;
}

void TriangleEngine::Attach(Symbol& symbol, Triangle* triangle) {
  if (bySlot_.size() < book_.SlotCount()) bySlot_.resize(book_.SlotCount());
  if (rowsBySlot_.size() < book_.SlotCount()) rowsBySlot_.resize(book_.SlotCount());
  bySlot_[symbol.Slot].push_back(triangle);
  rowsBySlot_[symbol.Slot].push_back(triangle->Row());
}

const std::vector<Triangle*>& TriangleEngine::TrianglesOf(const Symbol& symbol) const {
  static const std::vector<Triangle*> none;
  return symbol.Slot < bySlot_.size() ? bySlot_[symbol.Slot] : none;
}

utils::Error TriangleEngine::PriceChanged(Symbol& symbol) {
  if (symbol.Slot >= rowsBySlot_.size()) return {};
  const TriangleRows& rows = rowsBySlot_[symbol.Slot];
  if (EvaluateTriangle || book_.Config.GeneralConfig->VerboseLogging) {
    // One at a time: a hook looks at each pricing, and verbose pricing writes its lines in turn.
    for (const TriangleRow& row : rows) {
      Triangle* t = row.triangle;
      utils::Error err = EvaluateTriangle ? EvaluateTriangle(*t, *this) : t->updateTriangle(*this, &row);
      if (err) return err;
    }
    return {};
  }
  // The rows priced a batch at a time, then gated one by one in order. While another triangle
  // holds the execution slot the gating skips them, so they are not priced ahead (a row whose
  // slot frees meanwhile is priced when its turn comes).
  const double keep = 1 - book_.Config.GeneralConfig->FeeRate;
  const double amount = book_.Config.TriangleConfig->OrderUSDCAmount;
  constexpr size_t kBatch = 64;
  RowPrice prices[kBatch];
  for (size_t start = 0; start < rows.size(); start += kBatch) {
    const size_t n = std::min(kBatch, rows.size() - start);
    if (IsExecuting.load(std::memory_order_acquire)) {
      for (size_t i = 0; i < n; ++i) prices[i] = RowPrice();
    } else {
      PriceRows(&rows[start], n, keep, amount, prices);
    }
    uint64_t evaluated = 0;
    utils::Error err;
    for (size_t i = 0; i < n && !err; ++i) {
      const TriangleRow& row = rows[start + i];
      const RowPrice& price = prices[i];
      Triangle& t = *row.triangle;
      if (price.outcome == RowPrice::kUndecided) {
        err = t.updateTriangle(*this, &row, &price);  // priced from the texts
        continue;
      }
      if (price.found && price.profit > Triangle::kProfitThreshold) {
        err = t.updateTriangle(*this, &row, &price);  // a trade, unless the gating stops it
        // A trade may take a while on this thread (live without an execution thread): the rest
        // of the batch is priced again, as each row would be at its turn.
        if (i + 1 < n && !IsExecuting.load(std::memory_order_acquire))
          PriceRows(&rows[start + i + 1], n - i - 1, keep, amount, &prices[i + 1]);
        continue;
      }
      // Neither an error nor a trade: what updateTriangle does with such a result, inline.
      if (IsExecuting.load(std::memory_order_acquire) || t.Resting()) continue;
      ++evaluated;
      if (price.outcome == RowPrice::kPriced && ClosestWatched()) NotePricing(t, price.profit);
    }
    if (evaluated) {
      if (Counts) Counts->Evaluations.fetch_add(evaluated, std::memory_order_relaxed);
      counts::Evaluations.Add(evaluated);
    }
    if (err) return err;
  }
  return {};
}

void TriangleEngine::Stop() {
  // The triangle under way completes (or rolls back) first; no cooldown starts afterwards.
  if (Executor) Executor->Stop();
  if (Timers) Timers->Stop();
}

StreamPlan TriangleEngine::Streams() const {
  StreamPlan plan;
  plan.symbols.reserve(book_.Symbols.size());
  for (const auto& [key, symbol] : book_.Symbols) plan.symbols.push_back(key);
  return plan;
}

}  // namespace arbitrage
