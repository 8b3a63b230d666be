/*
 * Turns journal notes into the status page's view of trades. Note converts each note into a
 * record, updates the per-mode totals, the map of open positions and the capped list of closed
 * positions, and adds a profit point for each execution or close. Resume adds positions taken over
 * from an earlier run without counting them as opened. All state sits behind one mutex, and the
 * readers return copies. ObserveJournal registers or removes the function that forwards journal
 * notes to the process board.
 */
#include "status/trades.h"

namespace status {

namespace {

// The record is stamped with the wall clock when the note arrives, not with a time carried in the
// note; legs are copied only when the note has them.
TradeRecord recordOf(const logger::JournalNote& n) {
  TradeRecord r;
  r.at = std::chrono::system_clock::now();
  r.mode = std::string(n.mode);
  r.name = std::string(n.name);
  r.price = n.price;
  r.quantity = n.quantity;
  r.profit = n.profit;
  r.reason = std::string(n.reason);
  r.live = n.live;
  if (n.legs) r.legs = *n.legs;
  r.expectedProfit = n.expectedProfit;
  return r;
}

}  // namespace

void TradeBoard::Note(const logger::JournalNote& n) {
  TradeRecord r = recordOf(n);
  // Built before the lock is taken. It is the same key that Resume uses, so a close also finds a
  // resumed position.
  const std::string key = r.mode + "/" + r.name;
  std::lock_guard lk(mu_);
  // operator[] creates zeroed totals the first time a mode appears.
  ModeTotals& totals = totals_[r.mode];
  switch (n.kind) {
    case logger::JournalNote::Kind::kTriangleExecuted:
      r.action = "executed";
      totals.executions++;
      totals.profit += r.profit;
      realised_ += r.profit;
      addPoint(r.at);
      break;
    case logger::JournalNote::Kind::kPositionOpened:
      r.action = "opened";
      totals.opened++;
      positions_[key] = OpenPosition{r.mode, r.name, r.price, r.quantity, r.at, false};
      break;
    case logger::JournalNote::Kind::kPositionClosed: {
      r.action = "closed";
      // Entry price 0 and a zero opening time remain when no open position matches, which marks a
      // close of a position this run does not know.
      ClosedPosition c{r.mode, r.name, 0, r.price, r.quantity, r.profit, {}, r.at, r.reason};
      // On a match, a partial sale reduces the held quantity, with a tolerance of one part in a
      // billion. Holding 10 and selling 4 leaves 6; selling 9.9999999999 counts as the whole and
      // erases the entry.
      if (auto it = positions_.find(key); it != positions_.end()) {
        // A close that carries no quantity is taken as the whole held quantity.
        if (r.quantity == 0) r.quantity = it->second.quantity;
        c.quantity = r.quantity;
        c.entryPrice = it->second.entryPrice;
        c.opened = it->second.opened;
        // A sale that sold only part of the coins: the rest is still held.
        if (r.quantity < it->second.quantity * (1 - 1e-9))
          it->second.quantity -= r.quantity;
        else
          positions_.erase(it);
      }
      closed_.push_front(std::move(c));
      // Keeps at most kClosed entries, dropping the oldest.
      if (closed_.size() > kClosed) closed_.pop_back();
      totals.executions++;
      totals.profit += r.profit;
      realised_ += r.profit;
      addPoint(r.at);
      break;
    }
  }
  recent_.push_front(std::move(r));
  // Keeps at most kRecent records, dropping the oldest.
  if (recent_.size() > kRecent) recent_.pop_back();
}

void TradeBoard::addPoint(std::chrono::system_clock::time_point at) {
  // Thinning at 400 points: half is 200, so indices 0, 2, ..., 198 (100 points) and 200 to 399
  // (200 points) stay. That leaves 300, and the new point makes 301.
  if (series_.size() >= kSeriesPoints) {
    // Every other point of the older half goes; the newest half stays as it was.
    std::vector<ProfitPoint> kept;
    kept.reserve(kSeriesPoints);
    const size_t half = series_.size() / 2;
    for (size_t i = 0; i < series_.size(); ++i)
      if (i >= half || i % 2 == 0) kept.push_back(series_[i]);
    series_ = std::move(kept);
  }
  // Each point holds the running realised total across all modes, not this trade's profit.
  series_.push_back({at, realised_});
}

void TradeBoard::Resume(OpenPosition position) {
  position.resumed = true;
  const std::string key = position.mode + "/" + position.symbol;
  std::lock_guard lk(mu_);
  // Replaces any entry under the same key; totals, opened counts and the series are left
  // unchanged.
  positions_[key] = std::move(position);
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

std::vector<ClosedPosition> TradeBoard::Closed() const {
  std::lock_guard lk(mu_);
  return {closed_.begin(), closed_.end()};
}

std::map<std::string, ModeTotals> TradeBoard::Totals() const {
  std::lock_guard lk(mu_);
  return totals_;
}

std::vector<ProfitPoint> TradeBoard::ProfitSeries() const {
  std::lock_guard lk(mu_);
  return series_;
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
  closed_.clear();
  totals_.clear();
  series_.clear();
  // The running total is reset too, so a new series starts from zero.
  realised_ = 0;
}

TradeBoard& Trades() {
  static TradeBoard* board = new TradeBoard;  // never destroyed: writers may outlive statics
  return *board;
}

namespace {
// A plain function, so the same pointer can be passed both to add and to remove the observer.
void noteToBoard(const logger::JournalNote& note) { Trades().Note(note); }
}  // namespace

void ObserveJournal(bool on) {
  if (on)
    logger::AddJournalObserver(&noteToBoard);
  else
    logger::RemoveJournalObserver(&noteToBoard);
}

}  // namespace status
