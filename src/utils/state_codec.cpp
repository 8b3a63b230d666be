// The state file's text: encoding with the logs' own JSON encoder, decoding with simdjson.
#include <algorithm>
#include <simdjson.h>

#include "base/parse.h"
#include "logger/json.h"
#include "utils/state_store.h"

namespace utils {

namespace {

namespace od = simdjson::ondemand;
using simdjson::error_code;

// Written as the file's "version" and required when reading; any other value makes decodeRoot
// fail.
constexpr int64_t kVersion = 1;

// Returns the simdjson error of expr from the enclosing function; do/while(0) makes the macro a
// single statement.
#define VELMORA_STATE_TRY(expr)                  \
  do {                                           \
    if (error_code e_ = (expr); e_) return e_;   \
  } while (0)

// ---- writing ----

void field(std::string& out, std::string_view key, std::string_view text, bool first = false) {
  // Only the first field of an object passes first = true. The int64 and double overloads always
  // write a leading comma, so they must never open an object.
  if (!first) out += ',';
  logger::AppendJSONString(out, key);
  out += ':';
  logger::AppendJSONString(out, text);
}

void field(std::string& out, std::string_view key, int64_t n) {
  out += ',';
  logger::AppendJSONString(out, key);
  out += ':';
  out += std::to_string(n);
}

void field(std::string& out, std::string_view key, double v) {
  out += ',';
  logger::AppendJSONString(out, key);
  out += ':';
  logger::AppendJSONFloat(out, v);
}

// Times are stored as nanoseconds since the system clock's epoch; readTime turns them back into a
// StateTime.
int64_t nanos(StateTime t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

void encode(std::string& out, const HeldPosition& p) {
  out += '{';
  field(out, "mode", p.Mode, true);
  field(out, "symbol", p.Symbol);
  field(out, "base", p.BaseAsset);
  field(out, "quote", p.QuoteAsset);
  field(out, "entry_price", p.EntryPrice);
  field(out, "quantity", p.Quantity);
  field(out, "sell_quantity", p.SellQuantity);
  field(out, "entry_time_ns", nanos(p.EntryTime));
  field(out, "max_hold_ns", static_cast<int64_t>(p.MaxHoldTime.count()));
  field(out, "target_profit", p.TargetProfit);
  field(out, "stop_loss", p.StopLoss);
  field(out, "pending_sell", p.PendingSell);
  out += '}';
}

void encode(std::string& out, const UnknownOrder& o) {
  out += '{';
  field(out, "owner", o.Owner, true);
  field(out, "symbol", o.Symbol);
  field(out, "side", o.Side);
  field(out, "client_order_id", o.ClientOrderID);
  field(out, "quantity", o.Quantity);
  field(out, "time_ns", nanos(o.Time));
  out += '}';
}

void encode(std::string& out, const StrandedAmount& s) {
  out += '{';
  field(out, "asset", s.Asset, true);
  field(out, "amount", s.Amount);
  field(out, "symbol", s.Symbol);
  field(out, "reason", s.Reason);
  field(out, "after", s.After);
  out += '}';
}

template <class T>
void encodeList(std::string& out, std::string_view key, const std::vector<T>& items) {
  // Each list is preceded by a comma, which relies on "version" always being written first. Each
  // item sits on its own line; an empty list ends as ":[]".
  out += ",\n";
  logger::AppendJSONString(out, key);
  out += ":[";
  for (size_t i = 0; i < items.size(); ++i) {
    out += i ? ",\n" : "\n";
    encode(out, items[i]);
  }
  out += "]";
}

// ---- reading ----

error_code readString(od::value v, std::string& out) {
  std::string_view s;
  VELMORA_STATE_TRY(v.get_string().get(s));
  out.assign(s);
  return simdjson::SUCCESS;
}

// A figure: a plain decimal text, or empty where allowed.
error_code readFigure(od::value v, std::string& out, bool mayBeEmpty) {
  VELMORA_STATE_TRY(readString(v, out));
  // Only sell_quantity and the order quantity pass mayBeEmpty. Any other text that is not a plain
  // decimal fails with NUMBER_ERROR.
  if (out.empty() && mayBeEmpty) return simdjson::SUCCESS;
  return IsPlainDecimal(out) ? simdjson::SUCCESS : simdjson::NUMBER_ERROR;
}

error_code readTime(od::value v, StateTime& out) {
  int64_t n = 0;
  VELMORA_STATE_TRY(v.get_int64().get(n));
  // duration_cast to StateTime's own duration truncates when that duration is coarser than
  // nanoseconds.
  out = StateTime(std::chrono::duration_cast<StateTime::duration>(std::chrono::nanoseconds(n)));
  return simdjson::SUCCESS;
}

// Calls f(key, value) for each field of an object; every field in `required` must appear.
template <class F>
error_code eachField(od::value v, std::initializer_list<std::string_view> required, F&& f) {
  od::object obj;
  VELMORA_STATE_TRY(v.get_object().get(obj));
  size_t seen = 0;
  // Fields are handled in file order, and each value is read inside f. Keys outside the object's
  // list reach f, which ignores them, so extra fields do not fail.
  for (auto fr : obj) {
    od::field fd;
    VELMORA_STATE_TRY(std::move(fr).get(fd));
    std::string_view key;
    VELMORA_STATE_TRY(fd.unescaped_key().get(key));
    if (std::find(required.begin(), required.end(), key) != required.end()) ++seen;
    VELMORA_STATE_TRY(f(key, fd.value()));
  }
  // When fewer required keys were seen than the list holds, the result is NO_SUCH_FIELD.
  return seen == required.size() ? simdjson::SUCCESS : simdjson::NO_SUCH_FIELD;
}

error_code decode(od::value v, HeldPosition& p) {
  return eachField(v,
                   {"mode", "symbol", "base", "quote", "entry_price", "quantity", "sell_quantity", "entry_time_ns",
                    "max_hold_ns", "target_profit", "stop_loss", "pending_sell"},
                   [&](std::string_view k, od::value f) -> error_code {
                     if (k == "mode") return readString(f, p.Mode);
                     if (k == "symbol") return readString(f, p.Symbol);
                     if (k == "base") return readString(f, p.BaseAsset);
                     if (k == "quote") return readString(f, p.QuoteAsset);
                     if (k == "entry_price") return readFigure(f, p.EntryPrice, false);
                     if (k == "quantity") return readFigure(f, p.Quantity, false);
                     if (k == "sell_quantity") return readFigure(f, p.SellQuantity, true);
                     if (k == "entry_time_ns") return readTime(f, p.EntryTime);
                     if (k == "max_hold_ns") {
                       int64_t n = 0;
                       VELMORA_STATE_TRY(f.get_int64().get(n));
                       p.MaxHoldTime = std::chrono::nanoseconds(n);
                       return simdjson::SUCCESS;
                     }
                     if (k == "target_profit") return f.get_double().get(p.TargetProfit);
                     if (k == "stop_loss") return f.get_double().get(p.StopLoss);
                     if (k == "pending_sell") return readString(f, p.PendingSell);
                     return simdjson::SUCCESS;
                   });
}

error_code decode(od::value v, UnknownOrder& o) {
  return eachField(v, {"owner", "symbol", "side", "client_order_id", "quantity", "time_ns"},
                   [&](std::string_view k, od::value f) -> error_code {
                     if (k == "owner") return readString(f, o.Owner);
                     if (k == "symbol") return readString(f, o.Symbol);
                     if (k == "side") return readString(f, o.Side);
                     if (k == "client_order_id") return readString(f, o.ClientOrderID);
                     if (k == "quantity") return readFigure(f, o.Quantity, true);
                     if (k == "time_ns") return readTime(f, o.Time);
                     return simdjson::SUCCESS;
                   });
}

error_code decode(od::value v, StrandedAmount& s) {
  return eachField(v, {"asset", "amount", "symbol", "reason", "after"}, [&](std::string_view k, od::value f) -> error_code {
    if (k == "asset") return readString(f, s.Asset);
    if (k == "amount") return readFigure(f, s.Amount, false);
    if (k == "symbol") return readString(f, s.Symbol);
    if (k == "reason") return readString(f, s.Reason);
    if (k == "after") return readString(f, s.After);
    return simdjson::SUCCESS;
  });
}

template <class T>
error_code decodeList(od::value v, std::vector<T>& out) {
  od::array arr;
  VELMORA_STATE_TRY(v.get_array().get(arr));
  for (auto er : arr) {
    od::value ev;
    VELMORA_STATE_TRY(std::move(er).get(ev));
    // Each item starts default-constructed and is filled field by field before being appended; the
    // first error stops the list.
    T item;
    VELMORA_STATE_TRY(decode(ev, item));
    out.push_back(std::move(item));
  }
  return simdjson::SUCCESS;
}

error_code decodeRoot(od::value root, State& s) {
  int64_t version = 0;
  VELMORA_STATE_TRY(eachField(root, {"version", "positions", "unknown_orders", "stranded"},
                              [&](std::string_view k, od::value f) -> error_code {
                                if (k == "version") return f.get_int64().get(version);
                                if (k == "positions") return decodeList(f, s.Positions);
                                if (k == "unknown_orders") return decodeList(f, s.UnknownOrders);
                                if (k == "stranded") return decodeList(f, s.Stranded);
                                return simdjson::SUCCESS;
                              }));
  // The version is checked only after every field has been read, and a mismatch is reported as
  // INCORRECT_TYPE.
  return version == kVersion ? simdjson::SUCCESS : simdjson::INCORRECT_TYPE;
}

}  // namespace

std::string EncodeState(const State& state) {
  // "version" opens the object without a comma; each list adds its own leading comma.
  std::string out = "{\"version\":" + std::to_string(kVersion);
  encodeList(out, "positions", state.Positions);
  encodeList(out, "unknown_orders", state.UnknownOrders);
  encodeList(out, "stranded", state.Stranded);
  out += "}\n";
  return out;
}

Result<State> DecodeState(std::string_view json) {
  // simdjson needs padding after the text, so the input is copied into a padded_string.
  simdjson::padded_string padded(json);
  od::parser parser;
  od::document doc;
  State out;
  error_code e = parser.iterate(padded).get(doc);
  if (!e) {
    od::value root;
    e = doc.get_value().get(root);
    if (!e) e = decodeRoot(root, out);
    // After the root, current_location() gives an error only when the document has ended; a valid
    // location means text remains after the root, so decoding fails with TRAILING_CONTENT.
    if (!e && !doc.current_location().error()) e = simdjson::TRAILING_CONTENT;
  }
  // Any failure discards the partly filled state and prefixes simdjson's message with "not a
  // state: ".
  if (e) return Fail<State>(std::string("not a state: ") + simdjson::error_message(e));
  return Ok(std::move(out));
}

}  // namespace utils
