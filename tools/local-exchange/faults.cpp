/*
 * Parses, applies and reports the fault switches of the local exchange. One static table pairs
 * each switch's public name, value hint and help with a function that checks a text value and
 * writes it into a Faults; map-valued switches also carry a pointer to the map that a JSON object
 * replaces. ApplyFault sets one switch from command-line text. ApplyFaultsJson turns each JSON
 * scalar into that same text form and applies it to a copy, so a bad field leaves the caller's
 * Faults as it was. FaultsJson writes the state back under the same names, and the Faults methods
 * answer rate-limit and delay questions from the stored fields.
 */
#include "faults.h"

#include <simdjson.h>

#include <charconv>

#include "json_out.h"

namespace localx {
namespace {

// Succeeds only when from_chars consumes the whole text, so "7ms", " 7" and "+7" fail, and so does
// a value outside int64 (result_out_of_range). Empty text is refused before the call.
bool ToInt(std::string_view s, int64_t* out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && p == s.data() + s.size();
}

// Parses into a local first, so *dst is left unchanged on any error. Like every setter here, it
// returns the expected form as the error text, which callers prefix with "bad value for NAME: ".
// An empty result means success.
std::string Count(std::string_view v, int64_t* dst) {
  int64_t n = 0;
  if (!ToInt(v, &n) || n < 0) return "a whole number of 0 or more";
  *dst = n;
  return {};
}

// Only these four exact, case-sensitive spellings are accepted; "True" or "yes" is an error and
// leaves *dst unchanged.
std::string YesNo(std::string_view v, bool* dst) {
  if (v == "true" || v == "1") *dst = true;
  else if (v == "false" || v == "0") *dst = false;
  else return "true or false";
  return {};
}

// "KEY=VALUE", split at the last '='.
bool SplitSetting(std::string_view v, std::string* key, std::string_view* value) {
  // Splitting at the last '=' lets the key itself hold '=': "a=b=503" gives key "a=b" and value
  // "503". An empty key (eq 0) is refused. An empty value passes here and is left for the caller's
  // own parse to reject.
  size_t eq = v.rfind('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  *key = std::string(v.substr(0, eq));
  *value = v.substr(eq + 1);
  return true;
}

// "PATH=STATUS"; STATUS 0 removes the path.
std::string PathStatus(std::string_view v, std::map<std::string, int>* paths) {
  std::string path;
  std::string_view status_text;
  int64_t status = 0;
  // Accepts 0 or a status from 100 to 599: "/api/v3/order=503" is stored, "/x=99" and "/x=600" are
  // refused.
  if (!SplitSetting(v, &path, &status_text) || !ToInt(status_text, &status) || status < 0 || status > 599 ||
      (status > 0 && status < 100))
    return "PATH=STATUS (status 100 to 599, 0 removes the path)";
  // Erasing a path that is not in the map is a no-op, so clearing twice is harmless.
  if (status == 0) paths->erase(path);
  else (*paths)[path] = static_cast<int>(status);
  return {};
}

// "PATH=MS"; MS 0 removes the path.
std::string PathDelay(std::string_view v, std::map<std::string, int>* paths) {
  std::string path;
  std::string_view ms_text;
  int64_t ms = 0;
  // The cap of 600000 ms keeps the value within int for the static_cast below.
  if (!SplitSetting(v, &path, &ms_text) || !ToInt(ms_text, &ms) || ms < 0 || ms > 600000)
    return "PATH=MS (0 to 600000 ms, 0 removes the path)";
  if (ms == 0) paths->erase(path);
  else (*paths)[path] = static_cast<int>(ms);
  return {};
}

// "SYMBOL=bid|ask|both|none".
std::string EmptySide(std::string_view v, std::map<std::string, int>* book) {
  std::string symbol;
  std::string_view side;
  if (!SplitSetting(v, &symbol, &side)) return "SYMBOL=bid, ask, both or none";
  // Unknown side text maps to -1 and is refused below. "none" is matched separately and gives
  // kNoSide (0), which erases the symbol; "both" stores 3.
  int bits = side == "bid" ? kBidSide : side == "ask" ? kAskSide : side == "both" ? (kBidSide | kAskSide) : -1;
  if (side == "none") bits = kNoSide;
  if (bits < 0) return "SYMBOL=bid, ask, both or none";
  if (bits == kNoSide) book->erase(symbol);
  else (*book)[symbol] = bits;
  return {};
}

// "SYMBOL=CODE" (a negative error code; 0 removes the symbol).
std::string SymbolCode(std::string_view v, std::map<std::string, int>* codes) {
  std::string symbol;
  std::string_view code_text;
  int64_t code = 0;
  // Codes run from -99999 to 0; any positive code is refused.
  if (!SplitSetting(v, &symbol, &code_text) || !ToInt(code_text, &code) || code > 0 || code < -99999)
    return "SYMBOL=CODE (a negative error code, 0 removes the symbol)";
  if (code == 0) codes->erase(symbol);
  else (*codes)[symbol] = static_cast<int>(code);
  return {};
}

std::string SetOrderFault(std::string_view v, Faults* f) {
  // An empty value also clears, the same as "none".
  if (v == "503") f->order_fault = OrderFault::k503;
  else if (v == "reset") f->order_fault = OrderFault::kReset;
  else if (v == "truncate") f->order_fault = OrderFault::kTruncate;
  else if (v == "none" || v.empty()) f->order_fault = OrderFault::kNone;
  else return "503, reset, truncate or none";
  return {};
}

std::string SetCloseCode(std::string_view v, Faults* f) {
  int64_t code = 0;
  // 1005, 1006 and 1015 are never sent on the wire.
  if (!ToInt(v, &code) || code < 1000 || code > 4999 || code == 1005 || code == 1006 || code == 1015)
    return "a close code from 1000 to 4999 that may be sent";
  // The range check above keeps the value within int.
  f->close_code = static_cast<int>(code);
  return {};
}

// Every accepted value, 0 included, restarts the window at now_ms. A 0 is still reported as
// inactive because RateLimitSecondsLeft returns 0 whenever rate_limit is 0.
std::string SetRateLimit(std::string_view v, int64_t now_ms, Faults* f) {
  int64_t status = 0;
  if (!ToInt(v, &status) || (status != 0 && status != 429 && status != 418)) return "429, 418 or 0";
  f->rate_limit = static_cast<int>(status);
  f->rate_limit_since_ms = now_ms;
  return {};
}

// apply receives now_ms for the switches that start a rate-limit window. keyed is a pointer to a
// member of Faults, which ApplyJsonField clears before it rebuilds the map from a JSON object.
struct Entry {
  FaultSwitch info;
  std::string (*apply)(std::string_view value, int64_t now_ms, Faults* f);
  std::map<std::string, int> Faults::*keyed;  // the map an object value replaces, or nullptr
};

// The table order is the order of FaultSwitches and of FaultsJson's keys. A function-local static
// is built once, and its initialisation is thread-safe under C++11.
const std::vector<Entry>& Entries() {
  static const std::vector<Entry> entries = {
      {{"drop-streams-after", "N", "close each stream connection after N events"},
       [](std::string_view v, int64_t, Faults* f) { return Count(v, &f->drop_streams_after); }, nullptr},
      {{"refuse-streams", "", "refuse new stream connections (HTTP 403)"},
       [](std::string_view v, int64_t, Faults* f) { return YesNo(v, &f->refuse_streams); }, nullptr},
      {{"close-streams", "", "close open stream connections, and new ones after the handshake"},
       [](std::string_view v, int64_t, Faults* f) { return YesNo(v, &f->close_streams); }, nullptr},
      {{"close-code", "CODE", "close code of the exchange's closes (default 1001)"},
       [](std::string_view v, int64_t, Faults* f) { return SetCloseCode(v, f); }, nullptr},
      {{"close-reason", "TEXT", "close reason of the exchange's closes (at most 123 bytes)"},
       [](std::string_view v, int64_t, Faults* f) {
         // A WebSocket close frame's payload is at most 125 bytes, and the 2-byte code leaves 123
         // for the reason.
         if (v.size() > 123) return std::string("at most 123 bytes");
         f->close_reason = std::string(v);
         return std::string();
       },
       nullptr},
      {{"silent-streams", "", "open and new stream connections send nothing and answer no ping"},
       [](std::string_view v, int64_t, Faults* f) { return YesNo(v, &f->silent_streams); }, nullptr},
      {{"silent-after", "N", "each stream connection goes silent after N events"},
       [](std::string_view v, int64_t, Faults* f) { return Count(v, &f->silent_after); }, nullptr},
      {{"malformed-after", "N", "send a cut-off frame after the Nth event"},
       [](std::string_view v, int64_t, Faults* f) { return Count(v, &f->malformed_after); }, nullptr},
      {{"oversize-after", "N", "send a 700,000-byte frame after the Nth event"},
       [](std::string_view v, int64_t, Faults* f) { return Count(v, &f->oversize_after); }, nullptr},
      {{"fail-path", "PATH=STATUS", "answer PATH (or \"METHOD PATH\") with that HTTP status instead (0 clears)"},
       [](std::string_view v, int64_t, Faults* f) { return PathStatus(v, &f->fail_paths); }, &Faults::fail_paths},
      {{"fail-path-count", "N", "requests that get a fail-path answer, then the fail paths clear (0: until cleared)"},
       [](std::string_view v, int64_t, Faults* f) { return Count(v, &f->fail_path_count); }, nullptr},
      {{"html-path", "PATH=STATUS", "answer PATH with an HTML page and that status (0 clears)"},
       [](std::string_view v, int64_t, Faults* f) { return PathStatus(v, &f->html_paths); }, &Faults::html_paths},
      {{"delay-ms", "N", "delay every REST answer"},
       [](std::string_view v, int64_t, Faults* f) { return Count(v, &f->delay_ms); }, nullptr},
      {{"delay-path", "PATH=MS", "delay the answers on PATH by MS more (0 clears)"},
       [](std::string_view v, int64_t, Faults* f) { return PathDelay(v, &f->delay_paths); }, &Faults::delay_paths},
      {{"order-fault", "KIND", "apply orders, then answer 503 -1007, reset, or truncate (none clears)"},
       [](std::string_view v, int64_t, Faults* f) { return SetOrderFault(v, f); }, nullptr},
      {{"order-fault-count", "N", "orders that get the order fault (0: every order)"},
       [](std::string_view v, int64_t, Faults* f) { return Count(v, &f->order_fault_count); }, nullptr},
      {{"rate-limit", "STATUS", "answer 429 or 418 (code -1003) with Retry-After (0 clears)"},
       [](std::string_view v, int64_t now, Faults* f) { return SetRateLimit(v, now, f); }, nullptr},
      {{"rate-limit-path", "PATH", "the path the rate limit covers (empty: every path)"},
       [](std::string_view v, int64_t, Faults* f) {
         // Any text is taken. RateLimited compares it for exact equality, and empty covers every
         // path.
         f->rate_limit_path = std::string(v);
         return std::string();
       },
       nullptr},
      {{"retry-after", "S", "seconds the rate limit lasts from when it is set; Retry-After counts the seconds left down (default 1)"},
       [](std::string_view v, int64_t now, Faults* f) {
         // Only a valid count restarts the window. Set at 10000 ms with 5, the limit lasts until
         // 15000 ms.
         std::string err = Count(v, &f->retry_after_s);
         if (err.empty()) f->rate_limit_since_ms = now;
         return err;
       },
       nullptr},
      {{"clock-skew-ms", "N", "run the server clock N ms ahead (negative: behind)"},
       [](std::string_view v, int64_t, Faults* f) {
         // Unlike Count, negative values are allowed here, for a clock that runs behind.
         return ToInt(v, &f->clock_skew_ms) ? std::string() : std::string("a whole number of milliseconds");
       },
       nullptr},
      {{"empty-book", "SYMBOL=SIDE", "serve SYMBOL's bid, ask or both as 0 (none clears)"},
       [](std::string_view v, int64_t, Faults* f) { return EmptySide(v, &f->empty_book); }, &Faults::empty_book},
      {{"refuse-orders", "SYMBOL=CODE", "refuse SYMBOL's orders with that error code, nothing applied (0 clears)"},
       [](std::string_view v, int64_t, Faults* f) { return SymbolCode(v, &f->refuse_orders); },
       &Faults::refuse_orders},
  };
  return entries;
}

// Performs a linear, case-sensitive scan. The returned pointer refers into the static table and
// stays valid for the program's life.
const Entry* Find(std::string_view name) {
  for (const Entry& e : Entries())
    if (name == e.info.name) return &e;
  return nullptr;
}

// A JSON scalar in the text form of a switch.
bool ScalarText(simdjson::dom::element v, std::string* out) {
  // Integers are tried first, so 3 becomes "3". Booleans become "true" or "false", which YesNo
  // accepts, and strings pass through as written. Floating numbers, null, arrays and objects
  // return false.
  int64_t n = 0;
  bool b = false;
  std::string_view s;
  if (!v.get_int64().get(n)) *out = std::to_string(n);
  else if (!v.get_bool().get(b)) *out = b ? "true" : "false";
  else if (!v.get_string().get(s)) *out = std::string(s);
  else return false;
  return true;
}

std::string ApplyJsonField(const Entry& e, simdjson::dom::element value, int64_t now_ms, Faults* f) {
  simdjson::dom::object entries;
  // For a keyed switch, an object replaces the whole map. The map is cleared, then each member is
  // rebuilt as "KEY=VALUE" and passed through apply: {"/api/v3/order":503} becomes
  // "/api/v3/order=503". A scalar such as "/x=503" falls through below and adds or removes a
  // single entry.
  if (e.keyed && !value.get_object().get(entries)) {
    (f->*e.keyed).clear();
    for (auto kv : entries) {
      std::string text;
      // Stops at the first bad member. The half-rebuilt map belongs to ApplyFaultsJson's copy,
      // which is then discarded.
      if (!ScalarText(kv.value, &text)) return "bad value for " + std::string(e.info.name);
      if (std::string err = e.apply(std::string(kv.key) + "=" + text, now_ms, f); !err.empty())
        return "bad value for " + std::string(e.info.name) + ": " + err;
    }
    return {};
  }
  // This scalar path handles every non-keyed switch and keyed switches given a single text.
  std::string text;
  if (!ScalarText(value, &text)) return "bad value for " + std::string(e.info.name);
  if (std::string err = e.apply(text, now_ms, f); !err.empty())
    return "bad value for " + std::string(e.info.name) + ": " + err;
  return {};
}

// std::map iterates in key order, so paths and symbols come out sorted.
void MapJson(JsonWriter& w, const char* key, const std::map<std::string, int>& m) {
  w.Key(key).BeginObject();
  for (const auto& [k, v] : m) w.Field(k, v);
  w.EndObject();
}

// Only 1, 2 and 3 can be stored, because EmptySide erases on 0. Any value other than 3 or 1 prints
// "ask".
const char* SideName(int bits) {
  if (bits == (kBidSide | kAskSide)) return "both";
  return bits == kBidSide ? "bid" : "ask";
}

}  // namespace

int64_t Faults::RateLimitSecondsLeft(int64_t now_ms) const {
  // An off limit reports 0 without reading its window.
  if (rate_limit == 0) return 0;
  int64_t left_ms = rate_limit_since_ms + retry_after_s * 1000 - now_ms;
  // Rounds up to whole seconds: set at 10000 ms with retry_after_s 1, at 10200 ms 800 ms remain
  // and 1 is returned; once the window has passed, 0 is returned.
  return left_ms <= 0 ? 0 : (left_ms + 999) / 1000;
}

bool Faults::RateLimited(std::string_view path, int64_t now_ms) const {
  // The path must equal rate_limit_path exactly, with no prefix matching. A lapsed window never
  // limits, even while rate_limit holds 429.
  return RateLimitSecondsLeft(now_ms) > 0 && (rate_limit_path.empty() || rate_limit_path == path);
}

int64_t Faults::DelayFor(std::string_view path) const {
  // A path without its own entry adds 0, so the result is plain delay_ms.
  auto it = delay_paths.find(std::string(path));
  return delay_ms + (it == delay_paths.end() ? 0 : it->second);
}

const std::vector<FaultSwitch>& FaultSwitches() {
  // Built once from the table and holding only the public info, so callers never see the apply
  // functions.
  static const std::vector<FaultSwitch> list = [] {
    std::vector<FaultSwitch> out;
    for (const Entry& e : Entries()) out.push_back(e.info);
    return out;
  }();
  return list;
}

bool IsFaultSwitch(std::string_view name) { return Find(name) != nullptr; }

bool IsFlagSwitch(std::string_view name) {
  const Entry* e = Find(name);
  // A switch is a flag when its value hint is the empty text, as for refuse-streams.
  return e && *e->info.value == '\0';
}

std::string ApplyFault(std::string_view name, std::string_view value, int64_t now_ms, Faults* faults) {
  const Entry* e = Find(name);
  if (!e) return "unknown fault switch " + std::string(name);
  // Here the setter writes into *faults directly. Setters that parse into a local first leave the
  // field unchanged on error.
  if (std::string err = e->apply(value, now_ms, faults); !err.empty())
    return "bad value for " + std::string(name) + ": " + err;
  return {};
}

std::string ApplyFaultsJson(std::string_view json, int64_t now_ms, Faults* faults) {
  simdjson::dom::parser parser;
  // padded_string copies the text with the trailing padding that simdjson's parser requires.
  simdjson::padded_string body(json);
  simdjson::dom::object obj;
  // Any top-level value other than an object, such as an array, is refused.
  if (parser.parse(body).get_object().get(obj) != simdjson::SUCCESS) return "expected a JSON object";
  // All fields are applied to this copy, and it is committed only when every field succeeds. A
  // repeated key is applied again, so the later one wins.
  Faults f = *faults;
  for (auto field : obj) {
    const Entry* e = Find(field.key);
    // A single unknown name rejects the whole request.
    if (!e) return "unknown fault switch " + std::string(field.key);
    if (std::string err = ApplyJsonField(*e, field.value, now_ms, &f); !err.empty()) return err;
  }
  *faults = std::move(f);
  return {};
}

const char* OrderFaultName(OrderFault f) {
  switch (f) {
    case OrderFault::k503: return "503";
    case OrderFault::kReset: return "reset";
    case OrderFault::kTruncate: return "truncate";
    // kNone, and any value outside the enumerators, falls through to "none".
    case OrderFault::kNone: break;
  }
  return "none";
}

std::string FaultsJson(const Faults& f, int64_t now_ms) {
  JsonWriter w;
  // Fields follow the table order. Map switches are written as objects, the same form
  // ApplyFaultsJson accepts for them.
  w.BeginObject()
      .Field("drop-streams-after", f.drop_streams_after)
      .Field("refuse-streams", f.refuse_streams)
      .Field("close-streams", f.close_streams)
      .Field("close-code", f.close_code)
      .Field("close-reason", f.close_reason)
      .Field("silent-streams", f.silent_streams)
      .Field("silent-after", f.silent_after)
      .Field("malformed-after", f.malformed_after)
      .Field("oversize-after", f.oversize_after);
  MapJson(w, "fail-path", f.fail_paths);
  w.Field("fail-path-count", f.fail_path_count);
  MapJson(w, "html-path", f.html_paths);
  w.Field("delay-ms", f.delay_ms);
  MapJson(w, "delay-path", f.delay_paths);
  w.Field("order-fault", OrderFaultName(f.order_fault))
      .Field("order-fault-count", f.order_fault_count)
      .Field("rate-limit", f.RateLimitSecondsLeft(now_ms) > 0 ? f.rate_limit : 0)
      .Field("rate-limit-path", f.rate_limit_path)
      .Field("retry-after", f.retry_after_s)
      .Field("clock-skew-ms", f.clock_skew_ms);
  w.Key("empty-book").BeginObject();
  // Sides are printed by name, so {"SYMBOL":"bid"} can be posted back and rebuilt by
  // ApplyJsonField.
  for (const auto& [symbol, bits] : f.empty_book) w.Field(symbol, SideName(bits));
  w.EndObject();
  MapJson(w, "refuse-orders", f.refuse_orders);
  w.EndObject();
  return w.Take();
}

}  // namespace localx
