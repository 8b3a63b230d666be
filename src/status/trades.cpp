#include "status/trades.h"

namespace status {

void TradeBoard::Note(const logger::JournalNote& n) {
  TradeRecord r;
  r.at = std::chrono::system_clock::now();
  r.mode = std::string(n.mode);
  r.name = std::string(n.name);
  r.price = n.price;
  r.quantity = n.quantity;
  r.profit = n.profit;
  r.reason = std::string(n.reason);
  const std::string key = r.mode + "/" + r.name;
  std::lock_guard lk(mu_);
  switch (n.kind) {
    case logger::JournalNote::Kind::kTriangleExecuted:
      r.action = "executed";
      totals_[r.mode].executions++;
      totals_[r.mode].profit += r.profit;
      break;
    case logger::JournalNote::Kind::kPositionOpened:
      r.action = "opened";
      positions_[key] = OpenPosition{r.mode, r.name, r.price, r.quantity, r.at};
      break;
    case logger::JournalNote::Kind::kPositionClosed:
      r.action = "closed";
      if (auto it = positions_.find(key); it != positions_.end()) {
        if (r.quantity == 0) r.quantity = it->second.quantity;
        positions_.erase(it);
      }
      totals_[r.mode].executions++;
      totals_[r.mode].profit += r.profit;
      break;
  }
  recent_.push_front(std::move(r));
  if (recent_.size() > kRecent) recent_.pop_back();
}

std::vector<TradeRecord> TradeBoard::Recent() const {
  std::lock_guard lk(mu_);
  return {recent_.begin(), recent_.end()};
}

std::vector<OpenPosition> TradeBoard::Positions() const {
  std::lock_guard lk(mu_);
  std::vector<OpenPosition> out;
  for (const auto& [key, p] : positions_) out.push_back(p);
  return out;
}

std::map<std::string, ModeTotals> TradeBoard::Totals() const {
  std::lock_guard lk(mu_);
  return totals_;
}

size_t TradeBoard::OpenCount(const std::string& mode) const {
  std::lock_guard lk(mu_);
  size_t n = 0;
  for (const auto& [key, p] : positions_) n += p.mode == mode;
  return n;
}

void TradeBoard::Clear() {
  std::lock_guard lk(mu_);
  recent_.clear();
  positions_.clear();
  totals_.clear();
}

TradeBoard& Trades() {
  static TradeBoard* board = new TradeBoard;  // never destroyed: writers may outlive statics
  return *board;
}

namespace {
void noteToBoard(const logger::JournalNote& note) { Trades().Note(note); }
}  // namespace

void ObserveJournal() { logger::SetJournalObserver(&noteToBoard); }

}  // namespace status
