#include "status/snapshot.h"

#include <cstdio>

#include "arbitrage/counts.h"
#include "arbitrage/orderbook.h"
#include "arbitrage/triangle.h"
#include "logger/json.h"

namespace status {

int Snapshot::streamsUp() const {
  int n = 0;
  for (const auto& s : streams) n += s.connected;
  return n;
}

namespace {

// The price a position is valued at: the mid for grid, the bid for normal mode.
double currentPrice(const arbitrage::Orderbook* ob, const OpenPosition& p) {
  if (!ob) return 0;
  const arbitrage::Symbol* sym = ob->Lookup(p.symbol);
  if (!sym) return 0;
  arbitrage::QuoteNumbers q;
  sym->LoadQuote(q);
  if (!q.present || !q.bidOk) return 0;
  if (p.mode == utils::kGridMode) return q.askOk ? (q.bid + q.ask) * 0.5 : 0;
  return q.bid;
}

}  // namespace

Snapshot TakeSnapshot(const RunInfo& run, const arbitrage::Orderbook* ob) {
  Snapshot s;
  s.run = run;
  s.uptime = std::chrono::duration<double>(std::chrono::steady_clock::now() - run.startedSteady).count();
  const int64_t now = arbitrage::CoarseSteadyNs();
  for (const auto& st : Streams().All()) {
    StreamRow r{st->Index(), st->Symbols(), st->Connected(), st->ReceivedCount(), st->AppliedCount(),
                st->Reconnects(), st->LastEventAge(now)};
    s.received += r.received;
    s.applied += r.applied;
    s.streams.push_back(std::move(r));
  }
  for (const auto& c : arbitrage::Closest()) {
    s.closest.push_back({c.triangle->String(), c.profit, now > c.pricedNs ? (now - c.pricedNs) / 1e9 : 0.0,
                         c.triangle->OnCooldown.load(std::memory_order_relaxed)});
  }
  s.evaluations = arbitrage::counts::Evaluations.Sum();
  s.cacheHits = arbitrage::counts::CacheHits.Sum();
  s.opportunities = arbitrage::counts::Opportunities.Sum();
  TradeBoard& trades = Trades();
  s.recent = trades.Recent();
  for (auto& p : trades.Positions()) {
    PositionRow row{p, currentPrice(ob, p), 0};
    if (row.current > 0) row.profit = (row.current - p.entryPrice) * p.quantity;
    s.positions.push_back(std::move(row));
  }
  s.byMode = trades.Totals();
  for (const auto& [mode, t] : s.byMode) {
    s.profit += t.profit;
    if (mode != utils::kTriangleMode) s.executions += t.executions;
  }
  // Live triangles are not journalled: count them from the gating.
  s.executions += arbitrage::counts::SimulatedExecutions.Sum() + arbitrage::counts::LiveExecutions.Sum();
  return s;
}

namespace {

class JSON {
 public:
  std::string out;
  void key(const char* k) {
    comma();
    logger::AppendJSONString(out, k);
    out.push_back(':');
    pendingValue_ = true;  // the value follows without a comma
  }
  void str(std::string_view v) { value(); logger::AppendJSONString(out, v); }
  void num(double v) { value(); logger::AppendJSONFloat(out, v); }
  void integer(uint64_t v) { value(); out.append(std::to_string(v)); }
  void boolean(bool v) { value(); out.append(v ? "true" : "false"); }
  void null() { value(); out.append("null"); }
  void time(std::chrono::system_clock::time_point t) {
    value();
    out.push_back('"');
    logger::AppendRFC3339(out, t);
    out.push_back('"');
  }
  void open(char c) { value(); out.push_back(c); first_ = true; }
  void close(char c) { out.push_back(c); first_ = false; }

 private:
  void comma() {
    if (!first_) out.push_back(',');
  }
  void value() {
    if (pendingValue_) {
      pendingValue_ = false;
      first_ = false;
      return;
    }
    comma();
    first_ = false;
  }
  bool first_ = true;
  bool pendingValue_ = false;
};

}  // namespace

std::string StatusJSON(const Snapshot& s) {
  JSON j;
  j.open('{');
  j.key("mode"), j.str(s.run.mode);
  j.key("simulation"), j.boolean(s.run.simulation);
  j.key("started"), j.time(s.run.started);
  j.key("uptime_seconds"), j.num(s.uptime);
  j.key("threshold"), j.num(s.run.threshold);
  j.key("streams"), j.open('[');
  for (const auto& r : s.streams) {
    j.open('{');
    j.key("stream"), j.integer(static_cast<uint64_t>(r.index));
    j.key("symbols"), j.integer(r.symbols.size());
    j.key("symbol_names"), j.open('[');
    for (const auto& name : r.symbols) j.str(name);
    j.close(']');
    j.key("connected"), j.boolean(r.connected);
    j.key("events_received"), j.integer(r.received);
    j.key("events_applied"), j.integer(r.applied);
    j.key("reconnects"), j.integer(r.reconnects);
    j.key("last_event_age_seconds");
    if (r.lastEventAge < 0) j.null(); else j.num(r.lastEventAge);
    j.close('}');
  }
  j.close(']');
  j.key("closest_triangles"), j.open('[');
  for (const auto& t : s.closest) {
    j.open('{');
    j.key("triangle"), j.str(t.name);
    j.key("profit"), j.num(t.profit);
    j.key("to_threshold"), j.num(t.profit - s.run.threshold);
    j.key("age_seconds"), j.num(t.age);
    j.key("cooldown"), j.boolean(t.cooldown);
    j.close('}');
  }
  j.close(']');
  j.key("recent_executions"), j.open('[');
  for (const auto& r : s.recent) {
    j.open('{');
    j.key("time"), j.time(r.at);
    j.key("mode"), j.str(r.mode);
    j.key("action"), j.str(r.action);
    j.key("name"), j.str(r.name);
    j.key("price"), j.num(r.price);
    j.key("quantity"), j.num(r.quantity);
    j.key("profit"), j.num(r.profit);
    j.key("reason"), j.str(r.reason);
    j.close('}');
  }
  j.close(']');
  j.key("positions"), j.open('[');
  for (const auto& p : s.positions) {
    j.open('{');
    j.key("mode"), j.str(p.position.mode);
    j.key("symbol"), j.str(p.position.symbol);
    j.key("entry_price"), j.num(p.position.entryPrice);
    j.key("current_price");
    if (p.current > 0) j.num(p.current); else j.null();
    j.key("quantity"), j.num(p.position.quantity);
    j.key("profit"), j.num(p.profit);
    j.key("opened"), j.time(p.position.opened);
    j.close('}');
  }
  j.close(']');
  j.key("totals"), j.open('{');
  j.key("events_received"), j.integer(s.received);
  j.key("events_applied"), j.integer(s.applied);
  j.key("triangle_evaluations"), j.integer(s.evaluations);
  j.key("cache_hits"), j.integer(s.cacheHits);
  j.key("opportunities"), j.integer(s.opportunities);
  j.key("executions"), j.integer(s.executions);
  j.key("profit"), j.num(s.profit);
  j.key("open_positions"), j.integer(s.positions.size());
  j.key("by_mode"), j.open('{');
  for (const auto& [mode, t] : s.byMode) {
    j.key(mode.c_str()), j.open('{');
    j.key("executions"), j.integer(t.executions);
    j.key("profit"), j.num(t.profit);
    j.close('}');
  }
  j.close('}');
  j.close('}');
  j.close('}');
  return std::move(j.out);
}

std::string StatusLine(const Snapshot& s, uint64_t receivedBefore, double elapsed) {
  const double rate = elapsed > 0 ? static_cast<double>(s.received - receivedBefore) / elapsed : 0;
  char buf[512];
  // The best triangle that may trade now (one resting after an execution keeps its old figure).
  std::string best = "none";
  for (const auto& t : s.closest) {
    if (t.cooldown) continue;
    char b[64];
    std::snprintf(b, sizeof b, "%+.4f USDC ", t.profit);
    best = b + t.name;
    break;
  }
  std::snprintf(buf, sizeof buf, "Status: %.1f events/s, streams %d/%zu up, best margin %s, %llu executions, profit %+.4f USDC",
                rate, s.streamsUp(), s.streams.size(), best.c_str(), static_cast<unsigned long long>(s.executions),
                s.profit);
  return buf;
}

}  // namespace status
