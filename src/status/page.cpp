#include "status/page.h"

namespace status {

namespace {

constexpr std::string_view kPage = R"HTML(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Velmora status</title>
<style>
body { font-family: system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; margin: 0; padding: 0.8rem;
       background: #f6f7f9; color: #1d2330; font-size: 15px; }
h1 { font-size: 1.25rem; margin: 0 0 0.4rem 0; }
h2 { font-size: 1rem; margin: 1.1rem 0 0.3rem 0; }
.note { color: #5b6475; font-size: 0.85rem; }
.wrap { overflow-x: auto; -webkit-overflow-scrolling: touch; }
table { border-collapse: collapse; background: #fff; min-width: 100%; font-variant-numeric: tabular-nums; }
th, td { border: 1px solid #dde1e8; padding: 0.3rem 0.5rem; text-align: left; white-space: nowrap; }
th { background: #eef1f5; font-weight: 600; }
td.num { text-align: right; }
td.name { white-space: normal; overflow-wrap: anywhere; min-width: 9rem; }
table.kv { min-width: 0; } table.kv th { width: 11rem; }
@media (max-width: 480px) { body { font-size: 14px; padding: 0.5rem; } th, td { padding: 0.25rem 0.35rem; } }
.up { color: #11793a; font-weight: 600; } .down { color: #b3261e; font-weight: 600; }
.pos { color: #11793a; } .neg { color: #b3261e; }
.empty { color: #8a93a3; font-style: italic; }
#err { color: #b3261e; }
</style>
</head>
<body>
<h1>Velmora</h1>
<div class="note">Refreshes every 2 seconds. <span id="updated"></span> <span id="err"></span></div>
<h2>Run</h2><div class="wrap"><table id="run" class="kv"></table></div>
<h2>Streams</h2><div class="wrap"><table id="streams"></table></div>
<h2>Closest triangles</h2><div class="wrap"><table id="closest"></table></div>
<h2>Open positions</h2><div class="wrap"><table id="positions"></table></div>
<h2>Recent executions</h2><div class="wrap"><table id="recent"></table></div>
<script>
"use strict";
function fmt(v, digits) {
  if (v === null || v === undefined) return "-";
  if (typeof v === "number") return digits === undefined ? String(v) : v.toFixed(digits);
  return String(v);
}
function signed(v, digits) {
  if (typeof v !== "number") return fmt(v);
  return (v > 0 ? "+" : "") + v.toFixed(digits);
}
function fill(id, head, rows) {
  const t = document.getElementById(id);
  t.textContent = "";
  if (head) {
    const hr = document.createElement("tr");
    for (const h of head) { const th = document.createElement("th"); th.textContent = h; hr.appendChild(th); }
    t.appendChild(hr);
  }
  if (rows.length === 0) {
    const tr = document.createElement("tr");
    const td = document.createElement("td");
    td.colSpan = head ? head.length : 2; td.className = "empty"; td.textContent = "none";
    tr.appendChild(td); t.appendChild(tr);
    return;
  }
  for (const r of rows) {
    const tr = document.createElement("tr");
    for (const c of r) {
      const td = document.createElement(c[2] === "th" ? "th" : "td");
      td.textContent = c[0];
      if (c[1]) td.className = c[1];
      if (c[3]) td.title = c[3];
      tr.appendChild(td);
    }
    t.appendChild(tr);
  }
}
function pl(v, d) { return [signed(v, d), v > 0 ? "num pos" : v < 0 ? "num neg" : "num"]; }
function n(v, d) { return [fmt(v, d), "num"]; }
function key(text) { return [text, "", "th"]; }
function clock(iso) { const t = String(iso); const at = t.indexOf("T"); return at < 0 ? t : t.slice(at + 1, at + 9); }
function duration(s) {
  s = Math.floor(s);
  const d = Math.floor(s / 86400), h = Math.floor(s % 86400 / 3600), m = Math.floor(s % 3600 / 60);
  return (d ? d + "d " : "") + (d || h ? h + "h " : "") + m + "m " + (s % 60) + "s";
}
function render(st) {
  const t = st.totals;
  const up = st.streams.filter(s => s.connected).length;
  fill("run", null, [
    [key("Mode"), [st.mode || "-"]],
    [key("Trading"), [st.simulation ? "simulation" : "LIVE", st.simulation ? "" : "down"]],
    [key("Started"), [st.started]],
    [key("Uptime"), [duration(st.uptime_seconds)]],
    [key("Streams up"), [up + " / " + st.streams.length, up === st.streams.length ? "up" : "down"]],
    [key("Events received"), n(t.events_received)],
    [key("Events applied"), n(t.events_applied)],
    [key("Triangle evaluations"), n(t.triangle_evaluations)],
    [key("Opportunities"), n(t.opportunities)],
    [key("Executions"), n(t.executions)],
    [key("Open positions"), n(t.open_positions)],
    [key("Profit (USDC)"), pl(t.profit, 4)]]);
  fill("streams", ["#", "Up", "Symbols", "Last event", "Received", "Applied", "Reconnects"],
       st.streams.map(s => [[String(s.stream)], [s.connected ? "up" : "down", s.connected ? "up" : "down"],
         [String(s.symbols), "num", "", s.symbol_names.join(" ")],
         [s.last_event_age_seconds === null ? "-" : s.last_event_age_seconds.toFixed(1) + " s ago", "num"],
         n(s.events_received), n(s.events_applied), n(s.reconnects)]));
  fill("closest", ["Triangle", "Profit (USDC)", "To threshold", "Priced"],
       st.closest_triangles.map(c => [[c.triangle + (c.cooldown ? " (resting)" : ""), "name"], pl(c.profit, 6),
                                       pl(c.to_threshold, 6), [c.age_seconds.toFixed(1) + " s ago", "num"]]));
  fill("positions", ["Symbol", "Entry", "Current", "Quantity", "Profit (USDC)"],
       st.positions.map(p => [[p.symbol + " (" + p.mode + ")", "name"], n(p.entry_price, 8), n(p.current_price, 8),
                              n(p.quantity, 6), pl(p.profit, 4)]));
  fill("recent", ["Time", "Mode", "Action", "Triangle / symbol", "Profit (USDC)", "Reason"],
       st.recent_executions.map(r => [[clock(r.time)], [r.mode], [r.action], [r.name, "name"],
                                      pl(r.profit, 4), [r.reason || ""]]));
  document.getElementById("updated").textContent = "Updated " + new Date().toLocaleTimeString() + ".";
  document.getElementById("err").textContent = "";
}
async function refresh() {
  try {
    const r = await fetch("/status", {cache: "no-store"});
    if (!r.ok) throw new Error("HTTP " + r.status);
    render(await r.json());
  } catch (e) {
    document.getElementById("err").textContent = "Cannot reach the bot: " + e.message;
  }
}
refresh();
setInterval(refresh, 2000);
</script>
</body>
</html>
)HTML";

}  // namespace

std::string_view PageHTML() { return kPage; }

}  // namespace status
