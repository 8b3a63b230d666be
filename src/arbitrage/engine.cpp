#include "arbitrage/engine.h"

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
  for (const TriangleRow& row : rowsBySlot_[symbol.Slot]) {
    Triangle* t = row.triangle;
    utils::Error err = EvaluateTriangle ? EvaluateTriangle(*t, *this) : t->updateTriangle(*this, &row);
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
