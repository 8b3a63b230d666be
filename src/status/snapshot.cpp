/*
 * Assembles a Snapshot from the run's live sources and formats the one-line status summary.
 * TakeSnapshot reads each stream's counters, the closest triangles, the global counts, the trade
 * board, the logger's last notable messages and the latency figures, then derives the totals. Open
 * positions are valued from the order book when one is given. StatusLine turns a snapshot into
 * text, working out the event rate from the received count of the previous line.
 */
#include "status/snapshot.h"

#include <cstdio>

#include "arbitrage/counts.h"
#include "arbitrage/orderbook.h"
#include "arbitrage/triangle.h"

namespace status {

int Snapshot::streamsUp() const {
  int n = 0;
  // connected is a bool, so each connected stream adds 1.
  for (const auto& s : streams) n += s.connected;
  return n;
}

namespace {

// The price a position is valued at: the best bid, what selling it would fetch (whatever price
// its mode decides its exits on).
double currentPrice(const arbitrage::Orderbook* ob, const OpenPosition& p) {
  // No book, an unknown symbol, or a missing or invalid bid all give 0, which means "no price":
  // the position's profit stays 0 and the JSON writes null.
  if (!ob) return 0;
  const arbitrage::Symbol* sym = ob->Lookup(p.symbol);
  if (!sym) return 0;
  arbitrage::QuoteNumbers q;
  sym->LoadQuote(q);
  return q.present && q.bidOk ? q.bid : 0;
}

}  // namespace

Snapshot TakeSnapshot(const RunInfo& run, const arbitrage::Orderbook* ob) {
  Snapshot s;
  s.run = run;
  // Uptime uses the steady clock, so a wall-clock change does not alter it.
  s.uptime = std::chrono::duration<double>(std::chrono::steady_clock::now() - run.startedSteady).count();
  // One reading of now is used for every age, so stream and triangle ages are comparable.
  const int64_t now = arbitrage::CoarseSteadyNs();
  for (const auto& st : Streams().All()) {
    StreamRow r{st->Index(), st->Symbols(), st->Connected(), st->ReceivedCount(), st->AppliedCount(),
                st->Reconnects(), st->LastEventAge(now)};
    s.received += r.received;
    s.applied += r.applied;
    s.streams.push_back(std::move(r));
  }
  for (const auto& c : arbitrage::Closest()) {
    // A pricing stamped after the coarse now gives age 0 rather than a negative age; otherwise ns
    // become seconds, e.g. 2.5e9 ns gives 2.5.
    s.closest.push_back({c.triangle->String(), c.profit, now > c.pricedNs ? (now - c.pricedNs) / 1e9 : 0.0,
                         c.triangle->OnCooldown.load(std::memory_order_relaxed)});
  }
  s.evaluations = arbitrage::counts::Evaluations.Sum();
  s.cacheHits = arbitrage::counts::CacheHits.Sum();
  s.opportunities = arbitrage::counts::Opportunities.Sum();
  TradeBoard& trades = Trades();
  s.recent = trades.Recent();
  for (auto& p : trades.Positions()) {
    // held uses the wall clock (s.taken against opened). Worked profit example: bid 100, fee
    // 0.001, entry 99, quantity 2 gives (99.9 - 99) x 2 = 1.8.
    PositionRow row{p, currentPrice(ob, p), 0, std::chrono::duration<double>(s.taken - p.opened).count()};
    // What selling at the bid would bring, less its fee, against what the coins cost.
    if (row.current > 0) row.profit = (row.current * (1 - run.feeRate) - p.entryPrice) * p.quantity;
    s.positions.push_back(std::move(row));
  }
  s.closed = trades.Closed();
  s.profitSeries = trades.ProfitSeries();
  s.byMode = trades.Totals();
  s.lastWarning = logger::LastWarning();
  s.lastError = logger::LastError();
  s.latency = ArrivalLatency();
  for (const auto& [mode, t] : s.byMode) {
    s.profit += t.profit;
    // Position-holding modes count executions from their trade totals. The other modes get theirs
    // from the gating counters below instead, so nothing is counted twice.
    if (run.HoldsPositions(mode)) s.executions += t.executions;
  }
  // Triangles are counted from the gating, simulated and live alike.
  s.executions += arbitrage::counts::SimulatedExecutions.Sum() + arbitrage::counts::LiveExecutions.Sum();
  return s;
}

std::string StatusLine(const Snapshot& s, uint64_t receivedBefore, double elapsed) {
  // When elapsed is 0 the rate is 0 instead of a division by zero.
  const double rate = elapsed > 0 ? static_cast<double>(s.received - receivedBefore) / elapsed : 0;
  char buf[512];
  // The best triangle that may trade now (one resting after an execution keeps its old figure).
  std::string best = "none";
  // The first entry not on cooldown is shown; if every entry rests, best stays "none".
  for (const auto& t : s.closest) {
    if (t.cooldown) continue;
    char b[64];
    std::snprintf(b, sizeof b, "%+.4f USDC ", t.profit);
    best = b + t.name;
    break;
  }
  if (s.run.positions) {
    uint64_t closed = 0;
    // Only the run's own mode's closed positions are counted, even though profit covers every
    // mode.
    for (const auto& [mode, t] : s.byMode) closed += mode == s.run.mode ? t.executions : 0;
    std::snprintf(buf, sizeof buf, "Status: %.1f events/s, streams %d/%zu up, %zu positions open, %llu closed, "
                  "profit %+.4f USDC",
                  rate, s.streamsUp(), s.streams.size(), s.positions.size(), static_cast<unsigned long long>(closed),
                  s.profit);
    // snprintf truncates anything beyond the 512-byte buffer.
    return buf;
  }
  std::snprintf(buf, sizeof buf, "Status: %.1f events/s, streams %d/%zu up, best margin %s, %llu executions, profit %+.4f USDC",
                rate, s.streamsUp(), s.streams.size(), best.c_str(), static_cast<unsigned long long>(s.executions),
                s.profit);
  return buf;
}

}  // namespace status
