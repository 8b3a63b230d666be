// GET /status: the snapshot as JSON, one function per part. Times are UTC.
#include "logger/json.h"
#include "status/snapshot.h"

namespace status {

namespace {

// Writes JSON text straight into out. first_ means the next element of the current container needs
// no comma, and pendingValue_ means a key was just written so its value needs none. Nesting is not
// tracked: close sets first_ false, so the next sibling gets a comma. Trace: open('{'),
// key("a").num(1), key("b").open('['), integer(2), close(']'), close('}') gives {"a":1,"b":[2]}.
class JSON {
 public:
  std::string out;
  JSON& key(const char* k) {
    comma();
    logger::AppendJSONString(out, k);
    out.push_back(':');
    // The key's comma was already written here, so value() must not write another.
    pendingValue_ = true;  // the value follows without a comma
    return *this;
  }
  void str(std::string_view v) { value(); logger::AppendJSONString(out, v); }
  void num(double v) { value(); logger::AppendJSONFloat(out, v); }
  void integer(uint64_t v) { value(); out.append(std::to_string(v)); }
  void boolean(bool v) { value(); out.append(v ? "true" : "false"); }
  void null() { value(); out.append("null"); }
  // In UTC, whatever the local zone; a zero time is null.
  void time(std::chrono::system_clock::time_point t) {
    // A zero time_point (never set) is written as null instead of the epoch date.
    if (t.time_since_epoch().count() == 0) return null();
    value();
    out.push_back('"');
    logger::AppendUTC(out, t);
    out.push_back('"');
  }
  // The opening bracket counts as a value of its parent, and first_ is reset so the first member
  // gets no comma.
  void open(char c) { value(); out.push_back(c); first_ = true; }
  void close(char c) { out.push_back(c); first_ = false; }

 private:
  void comma() {
    if (!first_) out.push_back(',');
  }
  // Directly after a key no comma is written; otherwise one is written unless this is the
  // container's first element.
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

double epochSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

void streams(JSON& j, const Snapshot& s) {
  j.key("streams").open('[');
  for (const auto& r : s.streams) {
    j.open('{');
    j.key("stream").integer(static_cast<uint64_t>(r.index));
    // The symbols are given both as a count and, in symbol_names, by name.
    j.key("symbols").integer(r.symbols.size());
    j.key("symbol_names").open('[');
    for (const auto& name : r.symbols) j.str(name);
    j.close(']');
    j.key("connected").boolean(r.connected);
    j.key("events_received").integer(r.received);
    j.key("events_applied").integer(r.applied);
    j.key("reconnects").integer(r.reconnects);
    j.key("last_event_age_seconds");
    // A negative age means no event yet and is written as null.
    if (r.lastEventAge < 0) j.null(); else j.num(r.lastEventAge);
    j.close('}');
  }
  j.close(']');
}

void closest(JSON& j, const Snapshot& s) {
  j.key("closest_triangles").open('[');
  for (const auto& t : s.closest) {
    j.open('{');
    j.key("triangle").str(t.name);
    j.key("profit").num(t.profit);
    // Negative while below the threshold: profit 0.004 with threshold 0.01 gives -0.006.
    j.key("to_threshold").num(t.profit - s.run.threshold);
    j.key("age_seconds").num(t.age);
    j.key("cooldown").boolean(t.cooldown);
    j.close('}');
  }
  j.close(']');
}

void legs(JSON& j, const TradeRecord& r) {
  j.key("legs").open('[');
  for (const auto& l : r.legs) {
    j.open('{');
    j.key("symbol").str(l.symbol);
    j.key("side").str(l.side);
    j.key("quantity").str(l.quantity);
    j.key("price").str(l.price);
    j.key("quote").str(l.quote);
    j.key("commission").str(l.commission);
    j.key("commission_asset").str(l.commissionAsset);
    j.close('}');
  }
  j.close(']');
}

void recent(JSON& j, const Snapshot& s) {
  j.key("recent_executions").open('[');
  for (const auto& r : s.recent) {
    j.open('{');
    j.key("time").time(r.at);
    j.key("mode").str(r.mode);
    j.key("action").str(r.action);
    j.key("name").str(r.name);
    j.key("price").num(r.price);
    j.key("quantity").num(r.quantity);
    j.key("profit").num(r.profit);
    j.key("reason").str(r.reason);
    // Only modes that hold no positions carry live, expected_profit and legs.
    if (!s.run.HoldsPositions(r.mode)) {
      j.key("live").boolean(r.live);
      j.key("expected_profit").num(r.expectedProfit);
      legs(j, r);
    }
    j.close('}');
  }
  j.close(']');
}

void positions(JSON& j, const Snapshot& s) {
  j.key("positions").open('[');
  for (const auto& p : s.positions) {
    j.open('{');
    j.key("mode").str(p.position.mode);
    j.key("symbol").str(p.position.symbol);
    j.key("entry_price").num(p.position.entryPrice);
    j.key("current_price");
    // A current price of 0 means no price and is written as null.
    if (p.current > 0) j.num(p.current); else j.null();
    j.key("quantity").num(p.position.quantity);
    j.key("profit").num(p.profit);
    j.key("opened").time(p.position.opened);
    j.key("held_seconds").num(p.held);
    j.key("resumed").boolean(p.position.resumed);
    j.close('}');
  }
  j.close(']');
  j.key("closed_positions").open('[');
  for (const auto& c : s.closed) {
    j.open('{');
    j.key("mode").str(c.mode);
    j.key("symbol").str(c.symbol);
    j.key("entry_price");
    // An entry price of 0 (unknown) is written as null, while exit price and profit are written as
    // they are.
    if (c.entryPrice > 0) j.num(c.entryPrice); else j.null();
    j.key("exit_price").num(c.exitPrice);
    j.key("quantity").num(c.quantity);
    j.key("profit").num(c.profit);
    j.key("opened").time(c.opened);
    j.key("closed").time(c.closed);
    j.key("held_seconds");
    // held_seconds is given only when the open time is known; a zero open time gives null.
    if (c.opened.time_since_epoch().count() != 0)
      j.num(std::chrono::duration<double>(c.closed - c.opened).count());
    else
      j.null();
    j.key("reason").str(c.reason);
    j.close('}');
  }
  j.close(']');
}

void totals(JSON& j, const Snapshot& s) {
  j.key("totals").open('{');
  j.key("events_received").integer(s.received);
  j.key("events_applied").integer(s.applied);
  j.key("triangle_evaluations").integer(s.evaluations);
  j.key("cache_hits").integer(s.cacheHits);
  j.key("opportunities").integer(s.opportunities);
  j.key("executions").integer(s.executions);
  j.key("profit").num(s.profit);
  j.key("open_positions").integer(s.positions.size());
  j.key("by_mode").open('{');
  for (const auto& [mode, t] : s.byMode) {
    // Each mode's name becomes an object key under by_mode.
    j.key(mode.c_str()).open('{');
    j.key("executions").integer(t.executions);
    j.key("opened").integer(t.opened);
    j.key("profit").num(t.profit);
    j.close('}');
  }
  j.close('}');
  // Two closes are needed here: the first ends by_mode, the second ends totals.
  j.close('}');
}

void profitSeries(JSON& j, const Snapshot& s) {
  // [seconds since the epoch, realised profit of every mode so far]
  j.key("profit_series").open('[');
  for (const auto& p : s.profitSeries) {
    // Each point is a two-element array: [epoch seconds, total].
    j.open('[');
    j.num(epochSeconds(p.at));
    j.num(p.total);
    j.close(']');
  }
  j.close(']');
}

void balances(JSON& j, const Snapshot& s) {
  j.key("balances").open('{');
  if (!s.balances) {
    // With no balance view the source says why: "simulation" in a simulation, otherwise "none".
    j.key("source").str(s.run.simulation ? "simulation" : "none");
    j.close('}');
    return;
  }
  j.key("source").str("account");
  // A view that has not been fetched yet passes a zero time, which time() writes as null.
  j.key("fetched").time(s.balances->fetched ? s.balances->at : std::chrono::system_clock::time_point{});
  j.key("error").str(s.balances->error);
  j.key("assets").open('[');
  for (const auto& b : s.balances->rows) {
    j.open('{');
    j.key("asset").str(b.Asset);
    j.key("free").str(b.Free);
    j.key("locked").str(b.Locked);
    j.close('}');
  }
  j.close(']');
  j.close('}');
}

void notable(JSON& j, const char* key, const logger::Notable& n) {
  j.key(key);
  // A notable that was never recorded has a zero time and is written as null.
  if (n.at.time_since_epoch().count() == 0) return j.null();
  j.open('{');
  j.key("time").time(n.at);
  j.key("text").str(n.text);
  j.close('}');
}

void latency(JSON& j, const Snapshot& s) {
  j.key("latency");
  // With no events the whole latency object is null; the nanosecond figures are divided by 1000 to
  // give microseconds, e.g. 12,000 ns gives 12.
  if (s.latency.events == 0) return j.null();
  j.open('{');
  j.key("events").integer(s.latency.events);
  j.key("p50_us").num(s.latency.p50Ns / 1000);
  j.key("p99_us").num(s.latency.p99Ns / 1000);
  j.key("max_us").num(s.latency.maxNs / 1000);
  j.close('}');
}

void settings(JSON& j, const Snapshot& s) {
  j.key("settings").open('[');
  for (const auto& [key, value] : s.run.settings) {
    // Settings are written as [key, value] pairs in their stored order rather than as an object.
    j.open('[');
    j.str(key);
    j.str(value);
    j.close(']');
  }
  j.close(']');
}

}  // namespace

std::string StatusJSON(const Snapshot& s) {
  JSON j;
  j.open('{');
  j.key("mode").str(s.run.mode);
  j.key("holds_positions").boolean(s.run.positions);
  j.key("tick_measure").str(s.run.tickMeasure);
  j.key("simulation").boolean(s.run.simulation);
  j.key("started").time(s.run.started);
  j.key("now").time(s.taken);
  j.key("uptime_seconds").num(s.uptime);
  j.key("threshold").num(s.run.threshold);
  streams(j, s);
  closest(j, s);
  recent(j, s);
  positions(j, s);
  totals(j, s);
  profitSeries(j, s);
  balances(j, s);
  notable(j, "last_warning", s.lastWarning);
  notable(j, "last_error", s.lastError);
  latency(j, s);
  settings(j, s);
  j.close('}');
  // The buffer is moved out because the writer is not used again.
  return std::move(j.out);
}

}  // namespace status
