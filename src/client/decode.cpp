/*
 * Turns the exchange's JSON answers (exchange information, book tickers, account, order, trades,
 * server time, error bodies) into the client's records, using simdjson's on-demand parser with one
 * parser per thread. Each public Decode function hands decodeWith a lambda that walks the root
 * with eachField and eachElement and fills fields through the read helpers, which accept strings,
 * number literals or null as each field allows. In exchange information and ticker snapshots, a
 * row with a bad number is skipped and named, and the rest is still read. Everywhere else, any bad
 * value fails the whole decode. The last two functions build the error texts for answers that are
 * not JSON and for HTTP error statuses.
 */
#include "client/decode.h"

#include "base/parse.h"

#include <charconv>
#include <simdjson.h>

namespace client {

namespace od = simdjson::ondemand;
using simdjson::error_code;

// Evaluates expr once and returns its error code from the enclosing function when it is not
// SUCCESS; the do/while(0) makes it one statement, so it is safe after an unbraced if.
#define VELMORA_TRY(expr)                  \
  do {                                     \
    if (error_code e_ = (expr); e_) return e_; \
  } while (0)

namespace {

// One parser per thread, so decodes on different threads never share one, and its buffers are
// reused from call to call; decodeWith finishes with each document before returning, so the next
// decode on the thread may reuse the parser.
od::parser& threadParser() {
  thread_local od::parser parser;
  return parser;
}

// A text field: strings unescaped, numbers as their literal, null as empty.
error_code readText(od::value v, std::string& out) {
  // Numbers are kept as their literal text rather than converted, so a price keeps its exact
  // digits; raw_json_token can carry the whitespace after the literal, hence the trim: "qty": 1.50
  // , gives "1.50".
  od::json_type t;
  VELMORA_TRY(v.type().get(t));
  switch (t) {
    case od::json_type::string: {
      std::string_view s;
      VELMORA_TRY(v.get_string().get(s));
      out.assign(s);
      return simdjson::SUCCESS;
    }
    case od::json_type::number: {
      std::string_view raw = v.raw_json_token();
      while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\n' || raw.back() == '\r' || raw.back() == '\t'))
        raw.remove_suffix(1);
      out.assign(raw);
      return simdjson::SUCCESS;
    }
    case od::json_type::null:
      out.clear();
      return simdjson::SUCCESS;
    // Objects, arrays and booleans are refused, which fails whatever decode called this.
    default:
      return simdjson::INCORRECT_TYPE;
  }
}

// A price, quantity or rule value: a plain non-negative decimal text ("0.00100000"), as a
// string or a number literal. Anything else (an exponent, a sign, null, an empty text) makes
// the response malformed.
error_code readDecimal(od::value v, std::string& out) {
  VELMORA_TRY(readText(v, out));
  // NUMBER_ERROR, not INCORRECT_TYPE, marks a value that has the right JSON type but is not a
  // plain decimal.
  return utils::IsPlainDecimal(out) ? simdjson::SUCCESS : simdjson::NUMBER_ERROR;
}

// An integer field: numbers, or strings holding a whole number; null is 0.
error_code readInt(od::value v, int64_t& out) {
  // A string must be a whole number from its first to its last character: from_chars skips no
  // whitespace, so " 12" and "12a" are refused, and a value beyond int64 gives out_of_range and is
  // refused too; "-5" is accepted.
  od::json_type t;
  VELMORA_TRY(v.type().get(t));
  switch (t) {
    case od::json_type::number:
      return v.get_int64().get(out);
    case od::json_type::string: {
      std::string_view s;
      VELMORA_TRY(v.get_string().get(s));
      auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
      if (ec != std::errc() || p != s.data() + s.size()) return simdjson::INCORRECT_TYPE;
      return simdjson::SUCCESS;
    }
    case od::json_type::null:
      out = 0;
      return simdjson::SUCCESS;
    default:
      return simdjson::INCORRECT_TYPE;
  }
}

// Like readInt but unsigned: from_chars for an unsigned type takes no sign, so "-1" is refused, as
// is a negative number literal through get_uint64.
error_code readUint(od::value v, uint64_t& out) {
  od::json_type t;
  VELMORA_TRY(v.type().get(t));
  if (t == od::json_type::number) return v.get_uint64().get(out);
  if (t == od::json_type::null) {
    out = 0;
    return simdjson::SUCCESS;
  }
  if (t != od::json_type::string) return simdjson::INCORRECT_TYPE;
  std::string_view s;
  VELMORA_TRY(v.get_string().get(s));
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc() || p != s.data() + s.size()) return simdjson::INCORRECT_TYPE;
  return simdjson::SUCCESS;
}

// Only true, false and null are taken; a string such as "true" fails with get_bool's error.
error_code readBool(od::value v, bool& out) {
  od::json_type t;
  VELMORA_TRY(v.type().get(t));
  if (t == od::json_type::null) {
    out = false;
    return simdjson::SUCCESS;
  }
  return v.get_bool().get(out);
}

// Calls f(key, value) for each field of an object.
template <class F>
error_code eachField(od::value v, F&& f) {
  od::object obj;
  VELMORA_TRY(v.get_object().get(obj));
  for (auto fr : obj) {
    od::field field;
    VELMORA_TRY(std::move(fr).get(field));
    std::string_view key;
    VELMORA_TRY(field.unescaped_key().get(key));
    VELMORA_TRY(f(key, field.value()));
  }
  return simdjson::SUCCESS;
}

// Calls f for each element of an array in order; the first error ends the walk and is returned.
template <class F>
error_code eachElement(od::value v, F&& f) {
  od::array arr;
  VELMORA_TRY(v.get_array().get(arr));
  for (auto er : arr) {
    od::value el;
    VELMORA_TRY(std::move(er).get(el));
    VELMORA_TRY(f(el));
  }
  return simdjson::SUCCESS;
}

// Only filters of these five types are stored in a symbol and checked for bad numbers.
bool keptFilter(std::string_view type) {
  return type == "PRICE_FILTER" || type == "LOT_SIZE" || type == "MARKET_LOT_SIZE" || type == "NOTIONAL" ||
         type == "MIN_NOTIONAL";
}

// A number of a row that may be left out alone (a symbol of the exchange information, a
// ticker of the snapshot): a value that is not a plain decimal text marks the row bad and
// is skipped, and the rest of the document is still read and checked. Only a document that
// is not well-formed JSON fails.
error_code readRowDecimal(od::value v, std::string& out, bool& bad) {
  // Only a document error from the type check or readText is returned; a value of the wrong kind
  // or text that is not a plain decimal only sets bad. So "tickSize": {"a":1} or "tickSize": "-1"
  // lose the row, not the whole answer.
  od::json_type t;
  VELMORA_TRY(v.type().get(t));
  if (t != od::json_type::string && t != od::json_type::number && t != od::json_type::null) {
    bad = true;  // an object, array or boolean: left unread, the iterator steps over it
    return simdjson::SUCCESS;
  }
  VELMORA_TRY(readText(v, out));
  if (!utils::IsPlainDecimal(out)) bad = true;
  return simdjson::SUCCESS;
}

// A whole number of 0 or more of a row, as readInt takes it; anything else marks the row bad.
error_code readRowInt(od::value v, int64_t& out, bool& bad) {
  // A type or number error from readInt only marks the row; any other error, such as broken JSON,
  // is returned. "-2" reads as -2 and is then marked bad by the sign test.
  od::json_type t;
  VELMORA_TRY(v.type().get(t));
  if (t != od::json_type::string && t != od::json_type::number && t != od::json_type::null) {
    bad = true;
    return simdjson::SUCCESS;
  }
  error_code e = readInt(v, out);
  if (e == simdjson::INCORRECT_TYPE || e == simdjson::NUMBER_ERROR || e == simdjson::NUMBER_OUT_OF_RANGE) {
    bad = true;
    return simdjson::SUCCESS;
  }
  if (!e && out < 0) bad = true;
  return e;
}

// Keys not named here are left unread; bad collects the state of every price and quantity field,
// whatever the filter's type.
error_code decodeFilter(od::value v, Filter& f, bool& bad) {
  return eachField(v, [&](std::string_view k, od::value val) -> error_code {
    if (k == "filterType") return readText(val, f.FilterType);
    if (k == "minPrice") return readRowDecimal(val, f.MinPrice, bad);
    if (k == "maxPrice") return readRowDecimal(val, f.MaxPrice, bad);
    if (k == "tickSize") return readRowDecimal(val, f.TickSize, bad);
    if (k == "minQty") return readRowDecimal(val, f.MinQty, bad);
    if (k == "maxQty") return readRowDecimal(val, f.MaxQty, bad);
    if (k == "stepSize") return readRowDecimal(val, f.StepSize, bad);
    if (k == "minNotional") return readRowDecimal(val, f.MinNotional, bad);
    return simdjson::SUCCESS;
  });
}

// bad: a number of the symbol or of one of its kept filters is not a plain decimal.
error_code decodeSymbol(od::value v, SymbolInfo& s, bool& bad) {
  return eachField(v, [&](std::string_view k, od::value val) -> error_code {
    if (k == "symbol") return readText(val, s.Symbol);
    if (k == "status") return readText(val, s.Status);
    if (k == "baseAsset") return readText(val, s.BaseAsset);
    if (k == "quoteAsset") return readText(val, s.QuoteAsset);
    if (k == "baseAssetPrecision") return readRowInt(val, s.BaseAssetPrecision, bad);
    if (k == "quoteAssetPrecision") return readRowInt(val, s.QuoteAssetPrecision, bad);
    if (k == "filters") {
      return eachElement(val, [&](od::value fv) -> error_code {
        Filter f;
        // A filter's own flag is needed because its filterType may come after its numbers in the
        // object, so whether the filter is kept, and counts against the symbol, is known only once
        // the whole object is read.
        bool badFilter = false;
        VELMORA_TRY(decodeFilter(fv, f, badFilter));
        // A filter of a kind that is not kept may hold what it likes.
        if (!keptFilter(f.FilterType)) return simdjson::SUCCESS;
        bad = bad || badFilter;
        s.Filters.push_back(std::move(f));
        return simdjson::SUCCESS;
      });
    }
    return simdjson::SUCCESS;
  });
}

// Every price and quantity of the row must be there, each a plain decimal; bad otherwise.
error_code decodeBookTicker(od::value v, BookTicker& t, bool& bad) {
  // seen counts the price and quantity keys met; a row giving only bidPrice and askPrice reaches 2
  // and is marked bad.
  int seen = 0;
  VELMORA_TRY(eachField(v, [&](std::string_view k, od::value val) -> error_code {
    if (k == "symbol") return readText(val, t.Symbol);
    std::string* field = k == "bidPrice" ? &t.BidPrice
                         : k == "bidQty" ? &t.BidQty
                         : k == "askPrice" ? &t.AskPrice
                         : k == "askQty" ? &t.AskQty
                                         : nullptr;
    if (!field) return simdjson::SUCCESS;
    ++seen;
    return readRowDecimal(val, *field, bad);
  }));
  if (seen < 4) bad = true;
  return simdjson::SUCCESS;
}

// The name a skipped row is reported by: its symbol, or its place when it has none.
std::string rowName(const std::string& symbol, size_t index) {
  if (!symbol.empty()) return symbol;
  return "row " + std::to_string(index + 1);
}

error_code decodeFill(od::value v, Fill& f) {
  return eachField(v, [&](std::string_view k, od::value val) -> error_code {
    if (k == "price") return readDecimal(val, f.Price);
    if (k == "qty") return readDecimal(val, f.Quantity);
    if (k == "commission") return readDecimal(val, f.Commission);
    if (k == "commissionAsset") return readText(val, f.CommissionAsset);
    if (k == "tradeId") return readInt(val, f.TradeID);
    return simdjson::SUCCESS;
  });
}

error_code decodeOrder(od::value v, OrderResponse& r) {
  return eachField(v, [&](std::string_view k, od::value val) -> error_code {
    if (k == "symbol") return readText(val, r.Symbol);
    if (k == "orderId") return readInt(val, r.OrderID);
    if (k == "orderListId") return readInt(val, r.OrderListID);
    if (k == "clientOrderId") return readText(val, r.ClientOrderID);
    if (k == "transactTime") return readUint(val, r.TransactTime);
    if (k == "price") return readDecimal(val, r.Price);
    if (k == "origQty") return readDecimal(val, r.OrigQuantity);
    if (k == "executedQty") return readDecimal(val, r.ExecutedQuantity);
    if (k == "cummulativeQuoteQty") return readDecimal(val, r.CummulativeQuoteQuantity);
    if (k == "origQuoteOrderQty") return readDecimal(val, r.OrigQuoteOrderQuantity);
    if (k == "isIsolated") return readBool(val, r.IsIsolated);
    if (k == "status") return readText(val, r.Status);
    if (k == "timeInForce") return readText(val, r.TimeInForce);
    if (k == "type") return readText(val, r.Type);
    if (k == "side") return readText(val, r.Side);
    if (k == "workingTime") return readUint(val, r.WorkingTime);
    if (k == "selfTradePreventionMode") return readText(val, r.SelfTradePreventionMode);
    if (k == "icebergQty") return readText(val, r.IcebergQuantity);
    if (k == "preventedMatchId") return readInt(val, r.PreventedMatchID);
    if (k == "preventedQuantity") return readText(val, r.PreventedQuantity);
    if (k == "stopPrice") return readText(val, r.StopPrice);
    if (k == "strategyId") return readInt(val, r.StrategyID);
    if (k == "strategyType") return readInt(val, r.StrategyType);
    if (k == "trailingDelta") return readText(val, r.TrailingDelta);
    if (k == "trailingTime") return readInt(val, r.TrailingTime);
    if (k == "fills") {
      return eachElement(val, [&](od::value fv) -> error_code {
        Fill f;
        VELMORA_TRY(decodeFill(fv, f));
        r.Fills.push_back(std::move(f));
        return simdjson::SUCCESS;
      });
    }
    return simdjson::SUCCESS;
  });
}

// Parses json with the thread's parser and hands the root value to f.
template <class T, class F>
utils::Result<T> decodeWith(std::string_view what, std::string_view json, F&& f) {
  // simdjson needs padding past the end of the input, so the body is copied into a padded buffer
  // first.
  simdjson::padded_string padded(json);
  od::document doc;
  T out{};
  error_code e = threadParser().iterate(padded).get(doc);
  if (!e) {
    od::value root;
    e = doc.get_value().get(root);
    if (!e) e = f(root, out);
    // One JSON document per body: text after it makes the body malformed.
    if (!e && !doc.current_location().error()) e = simdjson::TRAILING_CONTENT;
  }
  // On any error the partly filled result is dropped and the text names what was decoded and
  // simdjson's message, for example "decode trades: ..." with no part of the body.
  if (e) return utils::Fail<T>("decode " + std::string(what) + ": " + simdjson::error_message(e));
  return utils::Ok(std::move(out));
}

}  // namespace

// Only the "symbols" array is read; every other top-level field is stepped over.
utils::Result<ExchangeInfo> DecodeExchangeInfo(std::string_view json) {
  return decodeWith<ExchangeInfo>("exchangeInfo", json, [](od::value root, ExchangeInfo& info) {
    return eachField(root, [&](std::string_view k, od::value val) -> error_code {
      if (k != "symbols") return simdjson::SUCCESS;
      // index advances for kept and skipped rows alike, so a skipped symbol without a name is
      // reported by its true place: a bad third row gives "row 3".
      size_t index = 0;
      return eachElement(val, [&](od::value sv) -> error_code {
        SymbolInfo s;
        bool bad = false;
        VELMORA_TRY(decodeSymbol(sv, s, bad));
        if (bad) {
          info.Skipped.push_back(rowName(s.Symbol, index++));
          return simdjson::SUCCESS;
        }
        ++index;
        info.Symbols.push_back(std::move(s));
        return simdjson::SUCCESS;
      });
    });
  });
}

// The root must be an array of tickers; skipped names are gathered in left and handed over only
// when the whole body decoded, so after a failure *skipped is empty rather than partial.
utils::Result<std::vector<BookTicker>> DecodeBookTickers(std::string_view json, std::vector<std::string>* skipped) {
  std::vector<std::string> left;
  auto res = decodeWith<std::vector<BookTicker>>("bookTicker", json, [&](od::value root, std::vector<BookTicker>& out) {
    size_t index = 0;
    return eachElement(root, [&](od::value tv) -> error_code {
      BookTicker t;
      bool bad = false;
      VELMORA_TRY(decodeBookTicker(tv, t, bad));
      if (bad) {
        left.push_back(rowName(t.Symbol, index++));
        return simdjson::SUCCESS;
      }
      ++index;
      out.push_back(std::move(t));
      return simdjson::SUCCESS;
    });
  });
  if (skipped) *skipped = res.err ? std::vector<std::string>{} : std::move(left);
  return res;
}

// Unlike the row decoders, any bad value here fails the whole account: balances use readDecimal,
// and canTrade and canWithdraw go to get_bool directly, so null there fails instead of reading
// false.
utils::Result<Account> DecodeAccount(std::string_view json) {
  return decodeWith<Account>("account", json, [](od::value root, Account& acct) {
    return eachField(root, [&](std::string_view k, od::value val) -> error_code {
      if (k == "commissionRates")
        return eachField(val, [&](std::string_view ck, od::value cv) -> error_code {
          // Only the taker rate of commissionRates is kept; other rates are stepped over.
          return ck == "taker" ? readDecimal(cv, acct.TakerCommission) : simdjson::SUCCESS;
        });
      if (k == "canTrade") return val.get_bool().get(acct.CanTrade);
      if (k == "canWithdraw") return val.get_bool().get(acct.CanWithdraw);
      if (k == "permissions") {
        return eachElement(val, [&](od::value pv) -> error_code {
          // The element is added first so readText writes straight into it; on an error the whole
          // account fails anyway.
          acct.Permissions.emplace_back();
          return readText(pv, acct.Permissions.back());
        });
      }
      if (k != "balances") return simdjson::SUCCESS;
      return eachElement(val, [&](od::value bv) -> error_code {
        Balance b;
        VELMORA_TRY(eachField(bv, [&](std::string_view bk, od::value v) -> error_code {
          if (bk == "asset") return readText(v, b.Asset);
          if (bk == "free") return readDecimal(v, b.Free);
          if (bk == "locked") return readDecimal(v, b.Locked);
          return simdjson::SUCCESS;
        }));
        acct.Balances.push_back(std::move(b));
        return simdjson::SUCCESS;
      });
    });
  });
}

// Fills are read strictly: one fill with a bad price, quantity or commission fails the whole order
// response.
utils::Result<OrderResponse> DecodeOrderResponse(std::string_view json) {
  return decodeWith<OrderResponse>("order response", json,
                                   [](od::value root, OrderResponse& r) { return decodeOrder(root, r); });
}

utils::Result<std::vector<Trade>> DecodeTrades(std::string_view json) {
  // Each trade must be an object; a bad decimal in any trade fails the list.
  return decodeWith<std::vector<Trade>>("trades", json, [](od::value root, std::vector<Trade>& out) {
    return eachElement(root, [&](od::value tv) -> error_code {
      Trade t;
      VELMORA_TRY(eachField(tv, [&](std::string_view k, od::value val) -> error_code {
        if (k == "symbol") return readText(val, t.Symbol);
        if (k == "id") return readInt(val, t.ID);
        if (k == "orderId") return readInt(val, t.OrderID);
        if (k == "price") return readDecimal(val, t.Price);
        if (k == "qty") return readDecimal(val, t.Quantity);
        if (k == "quoteQty") return readDecimal(val, t.QuoteQuantity);
        if (k == "commission") return readDecimal(val, t.Commission);
        if (k == "commissionAsset") return readText(val, t.CommissionAsset);
        if (k == "time") return readUint(val, t.Time);
        if (k == "isBuyer") return readBool(val, t.IsBuyer);
        if (k == "isMaker") return readBool(val, t.IsMaker);
        if (k == "isBestMatch") return readBool(val, t.IsBestMatch);
        return simdjson::SUCCESS;
      }));
      out.push_back(std::move(t));
      return simdjson::SUCCESS;
    });
  });
}

utils::Result<int64_t> DecodeServerTime(std::string_view json) {
  // found tells a missing serverTime from a value of 0, since out starts at 0; a null serverTime
  // still counts as found and reads as 0.
  bool found = false;
  auto res = decodeWith<int64_t>("server time", json, [&](od::value root, int64_t& out) {
    return eachField(root, [&](std::string_view k, od::value v) -> error_code {
      if (k != "serverTime") return simdjson::SUCCESS;
      found = true;
      return readInt(v, out);
    });
  });
  if (!res.err && !found) return utils::Fail<int64_t>("decode server time: no serverTime");
  return res;
}

// True only when the body is one JSON object that holds a code, for example
// {"code":-1021,"msg":"..."}; msg may then be empty, and code and msg may already be written when
// it returns false.
bool DecodeAPIError(std::string_view json, int64_t& code, std::string& msg) {
  bool haveCode = false;
  auto res = decodeWith<bool>("error", json, [&](od::value root, bool&) {
    return eachField(root, [&](std::string_view k, od::value v) -> error_code {
      if (k == "code") {
        haveCode = true;
        return readInt(v, code);
      }
      if (k == "msg") return readText(v, msg);
      return simdjson::SUCCESS;
    });
  });
  return res.ok() && haveCode;
}

utils::Error CheckJSONAnswer(unsigned status, std::string_view contentType, std::string_view body) {
  // Only the first non-whitespace character is looked at: a body starting with { or [ passes with
  // an empty error and is left for the real decode to judge.
  size_t first = body.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && (body[first] == '{' || body[first] == '[')) return {};
  // The media type only: the characters a media type is made of, up to the first other one (the
  // value came from the network and goes into logs).
  std::string media;
  // Copying stops at the first character outside the set, so "text/html; charset=utf-8" gives
  // "text/html", and at 64 characters.
  for (char c : contentType) {
    bool token = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 std::string_view("!#$&^_.+-/").find(c) != std::string_view::npos;
    if (!token || media.size() == 64) break;
    media.push_back(c);
  }
  if (media.empty()) media = "no content type";
  return utils::Error("answer is not JSON (HTTP " + std::to_string(status) + ", " + media + ")");
}

// Example: status 400 with {"code":-1013,"msg":"Filter failure"} gives "code=-1013, msg=Filter
// failure (HTTP 400)"; a body without a code, say a 502 page, gives "HTTP status 502".
utils::Error HTTPStatusError(unsigned status, std::string_view body) {
  int64_t code = 0;
  std::string msg;
  if (DecodeAPIError(body, code, msg))
    return utils::Error("code=" + std::to_string(code) + ", msg=" + msg + " (HTTP " + std::to_string(status) + ")");
  return utils::Error("HTTP status " + std::to_string(status));
}

}  // namespace client
