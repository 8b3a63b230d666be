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
.up { color: #11793a; font-weight: 600; } .down { color: #b3261e; font-weight: 600; }
.pos { color: #11793a; } .neg { color: #b3261e; }
.empty { color: #8a93a3; font-style: italic; }
#err { color: #b3261e; }
</style>
</head>
<body>
<h1>Velmora</h1>
<div class="note">Refreshes every 2 seconds. <span id="updated"></span> <span id="err"></span></div>
<h2>Run</h2><div class="wrap"><table id="run"></table></div>
<h2>Totals</h2><div class="wrap"><table id="totals"></table></div>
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
function cell(tr, text, cls) {
  const td = document.createElement("td");
  td.textContent = text;
  if (cls) td.className = cls;
  tr.appendChild(td);
}
function fill(id, head, rows) {
  const t = document.getElementById(id);
  t.textContent = "";
  const hr = document.createElement("tr");
  for (const h of head) { const th = document.createElement("th"); th.textContent = h; hr.appendChild(th); }
  t.appendChild(hr);
  if (rows.length === 0) {
    const tr = document.createElement("tr");
    const td = document.createElement("td");
    td.colSpan = head.length; td.className = "empty"; td.textContent = "none";
    tr.appendChild(td); t.appendChild(tr);
    return;
  }
  for (const r of rows) {
    const tr = document.createElement("tr");
    for (const c of r) cell(tr, c[0], c[1]);
    t.appendChild(tr);
  }
}
function pl(v, d) { return [signed(v, d), v > 0 ? "num pos" : v < 0 ? "num neg" : "num"]; }
function n(v, d) { return [fmt(v, d), "num"]; }
function duration(s) {
  s = Math.floor(s);
  const d = Math.floor(s / 86400), h = Math.floor(s % 86400 / 3600), m = Math.floor(s % 3600 / 60);
  return (d ? d + "d " : "") + (d || h ? h + "h " : "") + m + "m " + (s % 60) + "s";
}
function render(st) {
  fill("run", ["Mode", "Trading", "Started", "Uptime"],
       [[[st.mode || "-"], [st.simulation ? "simulation" : "LIVE", st.simulation ? "" : "down"],
         [st.started], [duration(st.uptime_seconds)]]]);
  const t = st.totals;
  fill("totals", ["Events received", "Events applied", "Evaluations", "Opportunities", "Executions",
                  "Open positions", "Profit (USDC)"],
       [[n(t.events_received), n(t.events_applied), n(t.triangle_evaluations), n(t.opportunities),
         n(t.executions), n(t.open_positions), pl(t.profit, 4)]]);
  fill("streams", ["#", "Symbols", "Connected", "Last event (s ago)", "Received", "Applied", "Reconnects"],
       st.streams.map(s => [[String(s.stream)],
         [s.symbols + (s.symbol_names.length ? " (" + s.symbol_names.slice(0, 3).join(", ") +
                       (s.symbols > 3 ? ", ..." : "") + ")" : "")],
         [s.connected ? "up" : "down", s.connected ? "up" : "down"],
         n(s.last_event_age_seconds, 1), n(s.events_received), n(s.events_applied), n(s.reconnects)]));
  fill("closest", ["Triangle", "Profit (USDC)", "To threshold", "Priced (s ago)"],
       st.closest_triangles.map(c => [[c.triangle], pl(c.profit, 6), pl(c.to_threshold, 6), n(c.age_seconds, 1)]));
  fill("positions", ["Mode", "Symbol", "Entry", "Current", "Quantity", "Profit (USDC)"],
       st.positions.map(p => [[p.mode], [p.symbol], n(p.entry_price, 8), n(p.current_price, 8),
                              n(p.quantity, 6), pl(p.profit, 4)]));
  fill("recent", ["Time", "Mode", "Action", "Triangle / symbol", "Price", "Profit (USDC)", "Reason"],
       st.recent_executions.map(r => [[r.time], [r.mode], [r.action], [r.name],
                                      n(r.price ? r.price : null, 8), pl(r.profit, 4), [r.reason || ""]]));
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
