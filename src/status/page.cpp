/*
 * Holds the status page as three raw strings (markup and styles, helper script, rendering script),
 * joined once into a single page. In the browser the script fetches /status every 2000 ms and
 * hands the parsed JSON to render. render rebuilds every table from scratch on each refresh. A
 * failed fetch only writes the error line and leaves the last rendering on screen.
 */
#include "status/page.h"

#include <string>

namespace status {

namespace {

// The page: a summary that fits a phone's width (profit, streams, mode, uptime, trades), then
// what the running mode has (triangle: closest triangles and executions with their legs; grid
// and normal: open and closed positions), the profit over time (an SVG drawn by the script
// below), balances, streams, health (last warning and error, latency) and the settings. Every
// time is UTC and says so. No outside script, font or style.
constexpr std::string_view kHead = R"HTML(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Velmora status</title>
<style>
* { box-sizing: border-box; }
html { -webkit-text-size-adjust: 100%; }
body { font-family: system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; margin: 0; padding: 0.8rem;
       background: #f6f7f9; color: #1d2330; font-size: 15px; max-width: 1200px; overflow-wrap: anywhere; }
h1 { font-size: 1.25rem; margin: 0 0 0.5rem 0; }
h2 { font-size: 1rem; margin: 1.1rem 0 0.3rem 0; }
.note { color: #5b6475; font-size: 0.85rem; margin: 0.4rem 0; }
.cards { display: flex; flex-wrap: wrap; gap: 0.5rem; }
.card { background: #fff; border: 1px solid #dde1e8; border-radius: 6px; padding: 0.45rem 0.6rem;
        flex: 1 1 9rem; min-width: 0; }
.card .label { color: #5b6475; font-size: 0.78rem; }
.card .value { font-size: 1.2rem; font-weight: 600; font-variant-numeric: tabular-nums; }
.wrap { overflow-x: auto; -webkit-overflow-scrolling: touch; max-width: 100%; }
table { border-collapse: collapse; background: #fff; min-width: 100%; font-variant-numeric: tabular-nums; }
th, td { border: 1px solid #dde1e8; padding: 0.3rem 0.5rem; text-align: left; white-space: nowrap; vertical-align: top; }
th { background: #eef1f5; font-weight: 600; }
td.num { text-align: right; }
td.name, td.text { white-space: normal; overflow-wrap: anywhere; min-width: 8rem; }
td.legs { white-space: normal; min-width: 14rem; font-size: 0.85rem; }
table.kv { min-width: 0; } table.kv th { width: 11rem; }
@media (max-width: 480px) { body { font-size: 14px; padding: 0.5rem; } th, td { padding: 0.25rem 0.35rem; }
                            .card { flex-basis: 40%; } }
.up { color: #11793a; font-weight: 600; } .down { color: #b3261e; font-weight: 600; }
.pos { color: #11793a; } .neg { color: #b3261e; }
.empty { color: #8a93a3; font-style: italic; }
#err { color: #b3261e; }
#chart { width: 100%; height: 160px; display: block; background: #fff; border: 1px solid #dde1e8; }
[hidden] { display: none !important; }
</style>
</head>
<body>
<h1>Velmora</h1>
<div class="cards">
  <div class="card" id="profit-card"><div class="label">Realised profit (USDC)</div><div class="value" id="profit">-</div></div>
  <div class="card" id="streams-card"><div class="label">Streams up</div><div class="value" id="streams-up">-</div></div>
  <div class="card"><div class="label">Mode</div><div class="value" id="mode">-</div></div>
  <div class="card"><div class="label" id="trades-label">Executions</div><div class="value" id="trades">-</div></div>
  <div class="card"><div class="label">Uptime</div><div class="value" id="uptime">-</div></div>
</div>
<div class="note">Times are UTC. Refreshes every 2 seconds. <span id="updated"></span> <span id="err"></span></div>
<h2>Realised profit over time (USDC)</h2>
<svg id="chart" viewBox="0 0 600 160" preserveAspectRatio="none" role="img" aria-label="Realised profit over time"></svg>
<div class="note" id="chart-note"></div>
<section data-kind="executions">
<h2>Closest triangles</h2><div class="wrap"><table id="closest"></table></div>
<h2>Executions</h2><div class="wrap"><table id="executions"></table></div>
</section>
<section data-kind="positions">
<h2>Open positions</h2><div class="wrap"><table id="positions"></table></div>
<h2>Closed positions</h2><div class="wrap"><table id="closed"></table></div>
</section>
<h2>Balances</h2><div class="note" id="balances-note"></div><div class="wrap"><table id="balances"></table></div>
<h2>Streams</h2><div class="wrap"><table id="streams"></table></div>
<h2>Health</h2><div class="wrap"><table id="health" class="kv"></table></div>
<h2>Run</h2><div class="wrap"><table id="run" class="kv"></table></div>
<details><summary>Settings</summary><div class="wrap"><table id="settings" class="kv"></table></div></details>
)HTML";

// Holds the helpers the renderers share. A cell is [content, class, "th" for a header cell,
// title]. Its content is either a DOM node or text, and text is set through textContent, so
// strings from the status answer are not parsed as HTML. fill clears its table, writes the
// optional header, then the rows or one italic row spanning the header's width (2 without a
// header). duration(90061) gives "1d 1h 1m 1s". chart draws a step line from 0 at start through
// each profit point to now. The y range always includes zero and widens by 1e-6 each way when
// flat, so the scale never divides by zero.
constexpr std::string_view kScript = R"HTML(<script>
"use strict";
const SVG = "http://www.w3.org/2000/svg";
function fmt(v, digits) {
  if (v === null || v === undefined) return "-";
  if (typeof v === "number") return digits === undefined ? String(v) : v.toFixed(digits);
  return String(v);
}
function signed(v, digits) {
  if (typeof v !== "number") return fmt(v);
  return (v > 0 ? "+" : "") + v.toFixed(digits);
}
function cell(c) {
  const td = document.createElement(c[2] === "th" ? "th" : "td");
  if (c[0] instanceof Node) td.appendChild(c[0]); else td.textContent = c[0];
  if (c[1]) td.className = c[1];
  if (c[3]) td.title = c[3];
  return td;
}
function fill(id, head, rows, empty) {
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
    td.colSpan = head ? head.length : 2; td.className = "empty"; td.textContent = empty || "none";
    tr.appendChild(td); t.appendChild(tr);
    return;
  }
  for (const r of rows) {
    const tr = document.createElement("tr");
    for (const c of r) tr.appendChild(cell(c));
    t.appendChild(tr);
  }
}
function pl(v, d) { return [signed(v, d), v > 0 ? "num pos" : v < 0 ? "num neg" : "num"]; }
function n(v, d) { return [fmt(v, d), "num"]; }
function key(text) { return [text, "", "th"]; }
// "2024-09-01T12:00:05Z" -> "2024-09-01 12:00:05 UTC"; the day is left out for today.
function utc(iso, today) {
  if (!iso) return "-";
  const t = String(iso).replace("T", " ").replace("Z", "");
  return (today && t.slice(0, 10) === today ? t.slice(11) : t) + " UTC";
}
function duration(s) {
  if (typeof s !== "number") return "-";
  s = Math.max(0, Math.floor(s));
  const d = Math.floor(s / 86400), h = Math.floor(s % 86400 / 3600), m = Math.floor(s % 3600 / 60);
  return (d ? d + "d " : "") + (d || h ? h + "h " : "") + m + "m " + (s % 60) + "s";
}
function legsOf(r) {
  const box = document.createElement("div");
  if (!r.live) { box.textContent = "simulated: no orders sent"; return box; }
  for (const l of r.legs) {
    const line = document.createElement("div");
    line.textContent = l.side + " " + l.symbol + " " + l.quantity + " @ " + l.price + " (quote " + l.quote +
                       ", fee " + l.commission + " " + l.commission_asset + ")";
    box.appendChild(line);
  }
  return box;
}
function chart(st) {
  const svg = document.getElementById("chart");
  svg.textContent = "";
  const W = 600, H = 160, P = 6;
  const start = Date.parse(st.started) / 1000, end = Math.max(Date.parse(st.now) / 1000, start + 1);
  const pts = [[start, 0]].concat(st.profit_series.filter(p => p[0] >= start));
  pts.push([end, pts[pts.length - 1][1]]);
  let lo = Math.min(0, ...pts.map(p => p[1])), hi = Math.max(0, ...pts.map(p => p[1]));
  if (hi - lo < 1e-9) { hi += 1e-6; lo -= 1e-6; }
  const x = t => P + (W - 2 * P) * (t - start) / (end - start);
  const y = v => H - P - (H - 2 * P) * (v - lo) / (hi - lo);
  const zero = document.createElementNS(SVG, "line");
  zero.setAttribute("x1", P); zero.setAttribute("x2", W - P);
  zero.setAttribute("y1", y(0)); zero.setAttribute("y2", y(0));
  zero.setAttribute("stroke", "#b8bfcc"); zero.setAttribute("stroke-dasharray", "4 3");
  svg.appendChild(zero);
  // A step line: the realised total holds until the next execution or close.
  let d = "M" + x(pts[0][0]).toFixed(1) + " " + y(pts[0][1]).toFixed(1);
  for (let i = 1; i < pts.length; i++) d += " H" + x(pts[i][0]).toFixed(1) + " V" + y(pts[i][1]).toFixed(1);
  const path = document.createElementNS(SVG, "path");
  path.setAttribute("d", d); path.setAttribute("fill", "none");
  path.setAttribute("stroke", pts[pts.length - 1][1] < 0 ? "#b3261e" : "#11793a");
  path.setAttribute("stroke-width", "2"); path.setAttribute("vector-effect", "non-scaling-stroke");
  svg.appendChild(path);
  document.getElementById("chart-note").textContent = "From " + utc(st.started) + " to " + utc(st.now) +
      "; lowest " + signed(lo, 6) + ", highest " + signed(hi, 6) + " USDC; " + st.profit_series.length +
      " points (each execution or close).";
}
)HTML";

// render runs summary, trades, chart, account and health in that order. It passes today as the
// first ten characters of st.now, so utc drops the day for times from today. summary shows at most
// one data-kind section: positions when holds_positions is set, executions otherwise, and neither
// while by_mode lacks the mode. Executions are filtered to the current mode. Balances are listed
// only when their source is "account". An exception thrown while rendering lands in refresh's
// catch and shows as "Cannot reach the bot".
constexpr std::string_view kRender = R"HTML(
function summary(st, today) {
  const t = st.totals, up = st.streams.filter(s => s.connected).length;
  const profit = document.getElementById("profit");
  profit.textContent = signed(t.profit, 6);
  profit.className = "value " + (t.profit > 0 ? "pos" : t.profit < 0 ? "neg" : "");
  const su = document.getElementById("streams-up");
  su.textContent = up + " / " + st.streams.length;
  su.className = "value " + (up === st.streams.length ? "up" : "down");
  document.getElementById("mode").textContent = (st.mode || "none") + " \u00b7 " + (st.simulation ? "simulation" : "LIVE");
  const positional = st.holds_positions;
  document.getElementById("trades-label").textContent = positional ? "Positions open / closed" : "Executions";
  const closed = positional && t.by_mode[st.mode] ? t.by_mode[st.mode].executions : 0;
  document.getElementById("trades").textContent = positional ? t.open_positions + " / " + closed : String(t.executions);
  document.getElementById("uptime").textContent = duration(st.uptime_seconds);
  const known = !!t.by_mode[st.mode];
  for (const s of document.querySelectorAll("section[data-kind]"))
    s.hidden = !known || s.dataset.kind !== (positional ? "positions" : "executions");
}
function trades(st, today) {
  fill("closest", ["Triangle", "Profit (USDC)", "To threshold", "Priced"],
       st.closest_triangles.map(c => [[c.triangle + (c.cooldown ? " (resting)" : ""), "name"], pl(c.profit, 6),
                                       pl(c.to_threshold, 6), [c.age_seconds.toFixed(1) + " s ago", "num"]]));
  fill("executions", ["Time (UTC)", "Triangle", "Action", "Profit (USDC)", "Expected", "Legs"],
       st.recent_executions.filter(r => r.mode === st.mode).map(r => [[utc(r.time, today)], [r.name, "name"],
         [r.action], pl(r.profit, 6), pl(r.expected_profit, 6), [legsOf(r), "legs"]]));
  fill("positions", ["Symbol", "Entry", "Current", "Quantity", "Profit (USDC)", "Held", "Opened (UTC)"],
       st.positions.map(p => [[p.symbol + " (" + p.mode + (p.resumed ? ", resumed" : "") + ")", "name"],
         n(p.entry_price, 8), n(p.current_price, 8), n(p.quantity, 8), pl(p.profit, 6), [duration(p.held_seconds), "num"],
         [utc(p.opened, today)]]));
  fill("closed", ["Symbol", "Entry", "Exit", "Quantity", "Profit (USDC)", "Held", "Closed (UTC)", "Reason"],
       st.closed_positions.map(c => [[c.symbol + " (" + c.mode + ")", "name"], n(c.entry_price, 8), n(c.exit_price, 8),
         n(c.quantity, 8), pl(c.profit, 6), [c.held_seconds === null ? "-" : duration(c.held_seconds), "num"],
         [utc(c.closed, today)], [c.reason || ""]]));
}
function account(st, today) {
  const b = st.balances, note = document.getElementById("balances-note");
  if (b.source !== "account") {
    note.textContent = b.source === "simulation" ? "Simulation: the account is not read and no balance moves."
                                                 : "Not fetched.";
    fill("balances", null, [], "none");
    return;
  }
  note.textContent = (b.fetched ? "Fetched " + utc(b.fetched, today) + " (every 30 s)." : "Not fetched yet.") +
                     (b.error ? " Last attempt failed: " + b.error : "");
  fill("balances", ["Asset", "Free", "Locked"], b.assets.map(a => [[a.asset], n(a.free), n(a.locked)]));
}
function health(st, today) {
  const note = x => x ? utc(x.time, today) + ": " + x.text : "none";
  const l = st.latency;
  fill("health", null, [
    [key("Last warning"), [note(st.last_warning), "text"]],
    [key("Last error"), [note(st.last_error), l && st.last_error ? "text neg" : "text"]],
    [key(st.tick_measure), [l ? "p50 " + l.p50_us.toFixed(1) + " \u00b5s, p99 " + l.p99_us.toFixed(1) +
                                    " \u00b5s, max " + l.max_us.toFixed(1) + " \u00b5s over " + l.events + " events"
                                 : "not measured yet", "text"]]]);
  fill("streams", ["#", "Up", "Symbols", "Last event", "Received", "Applied", "Reconnects"],
       st.streams.map(s => [[String(s.stream)], [s.connected ? "up" : "down", s.connected ? "up" : "down"],
         [String(s.symbols), "num", "", s.symbol_names.join(" ")],
         [s.last_event_age_seconds === null ? "-" : s.last_event_age_seconds.toFixed(1) + " s ago", "num"],
         n(s.events_received), n(s.events_applied), n(s.reconnects)]));
  const t = st.totals;
  fill("run", null, [
    [key("Mode"), [st.mode || "-"]],
    [key("Trading"), [st.simulation ? "simulation" : "LIVE", st.simulation ? "" : "down"]],
    [key("Started"), [utc(st.started)]],
    [key("Streams up"), [st.streams.filter(s => s.connected).length + " / " + st.streams.length,
                         st.streams.every(s => s.connected) ? "up" : "down"]],
    [key("Events received"), n(t.events_received)],
    [key("Events applied"), n(t.events_applied)],
    [key("Triangle evaluations"), n(t.triangle_evaluations)],
    [key("Opportunities"), n(t.opportunities)],
    [key("Executions"), n(t.executions)],
    [key("Open positions"), n(t.open_positions)],
    [key("Profit (USDC)"), pl(t.profit, 6)]]);
  fill("settings", null, st.settings.map(s => [key(s[0]), [s[1], "text"]]));
}
function render(st) {
  const today = String(st.now).slice(0, 10);
  summary(st, today);
  trades(st, today);
  chart(st);
  account(st, today);
  health(st, today);
  document.getElementById("updated").textContent = "Updated " + utc(st.now) + ".";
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

// Built on the first call and kept for the life of the process; the returned view stays valid
// because page is a function-local static.
std::string_view PageHTML() {
  // Function-local static initialisation is thread-safe in C++11 and later, so concurrent first
  // requests build the page once.
  static const std::string page = std::string(kHead) + std::string(kScript) + std::string(kRender);
  return page;
}

}  // namespace status
