/*
 * Loads the served market from an exchange-information file and a book-ticker snapshot, both
 * parsed with simdjson. LoadMarket reads the exchange information first, filling the symbol rules
 * and a NameMap of how listed names are served. ReadSnapshot then uses that map, together with the
 * symbols already read, to name each quote. Without the rename, the exchange-information text is
 * served exactly as read. With it, RewriteSymbols rebuilds that text through JsonWriter so the
 * served listing matches the renamed and filtered symbols. WithoutSymbols reuses the same rewrite
 * to strip given symbols from a listing.
 */
#include "market_data.h"

#include <simdjson.h>

#include <fstream>
#include <set>
#include <sstream>

#include "json_out.h"

namespace localx {
namespace {

std::string Str(simdjson::dom::element e) {
  std::string_view v;
  // A missing or non-string value reads as an empty string, so an absent field never fails the
  // parse.
  if (e.get_string().get(v) != simdjson::SUCCESS) return {};
  return std::string(v);
}

std::string Field(simdjson::dom::object o, const char* key) {
  simdjson::dom::element e;
  if (o[key].get(e) != simdjson::SUCCESS) return {};
  return Str(e);
}

bool BoolField(simdjson::dom::object o, const char* key) {
  bool b = false;
  if (o[key].get_bool().get(b) != simdjson::SUCCESS) return false;
  return b;
}

// A missing field, or text that AmountOr cannot read, gives 0.
Amount AmountField(simdjson::dom::object o, const char* key) { return AmountOr(Field(o, key), 0); }

SymbolRules ReadRules(simdjson::dom::object s) {
  SymbolRules r;
  r.symbol = Field(s, "symbol");
  r.status = Field(s, "status");
  r.base = Field(s, "baseAsset");
  r.quote = Field(s, "quoteAsset");
  simdjson::dom::array filters;
  // A symbol without a filters array keeps every has_ flag false and a tick of 0.
  if (s["filters"].get_array().get(filters) != simdjson::SUCCESS) return r;
  for (simdjson::dom::element fe : filters) {
    simdjson::dom::object f;
    if (fe.get_object().get(f) != simdjson::SUCCESS) continue;
    std::string type = Field(f, "filterType");
    // Unknown filter types are skipped, and a repeated filter type overwrites the earlier values.
    if (type == "LOT_SIZE") {
      r.has_lot = true;
      r.lot_min = AmountField(f, "minQty");
      r.lot_max = AmountField(f, "maxQty");
      r.lot_step = AmountField(f, "stepSize");
    } else if (type == "MARKET_LOT_SIZE") {
      r.has_market_lot = true;
      r.mlot_min = AmountField(f, "minQty");
      r.mlot_max = AmountField(f, "maxQty");
      r.mlot_step = AmountField(f, "stepSize");
    } else if (type == "NOTIONAL") {
      r.has_notional = true;
      r.notional_min = AmountField(f, "minNotional");
      r.notional_max = AmountField(f, "maxNotional");
      r.apply_min_to_market = BoolField(f, "applyMinToMarket");
      r.apply_max_to_market = BoolField(f, "applyMaxToMarket");
    } else if (type == "MIN_NOTIONAL") {
      r.has_min_notional = true;
      r.min_notional = AmountField(f, "minNotional");
      r.min_notional_to_market = BoolField(f, "applyToMarket");
    } else if (type == "PRICE_FILTER") {
      r.tick = AmountField(f, "tickSize");
    }
  }
  return r;
}

bool ReadFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  return true;
}

bool InvolvesUsdc(const std::string& base, const std::string& quote) {
  return base == "USDC" || quote == "USDC";
}

}  // namespace

bool RenameBareSymbol(const std::string& sym, std::string* out) {
  // Both checks need more than four characters, so a bare "USDT" or "USDC" matches neither and
  // comes back unchanged with true.
  auto ends = [&](const char* s) { return sym.size() > 4 && sym.compare(sym.size() - 4, 4, s) == 0; };
  auto starts = [&](const char* s) { return sym.size() > 4 && sym.compare(0, 4, s) == 0; };
  if (ends("USDC") || starts("USDC")) return false;
  *out = sym;
  // "ABCUSDT" becomes "ABCUSDC" and "USDTABC" becomes "USDCABC"; a name with neither affix stays
  // as it is, while "USDCABC" returned false above.
  if (ends("USDT")) out->replace(sym.size() - 4, 4, "USDC");
  else if (starts("USDT")) out->replace(0, 4, "USDC");
  return true;
}

std::string RenameAsset(const std::string& asset) { return asset == "USDT" ? "USDC" : asset; }

namespace {

// How the snapshot's symbol names map to the served ones.
struct NameMap {
  bool rename = false;
  std::map<std::string, std::string> kept;  // listed name -> served name
  std::set<std::string> dropped;            // listed, but not served
};

// The listed symbols as they are; the exchange information is served unchanged.
void ReadListed(simdjson::dom::array symbols, const std::string& info_text, MarketData* m, NameMap* names) {
  for (simdjson::dom::element se : symbols) {
    simdjson::dom::object s;
    if (se.get_object().get(s) != simdjson::SUCCESS) continue;
    SymbolRules r = ReadRules(s);
    names->kept[r.symbol] = r.symbol;
    m->symbols[r.symbol] = std::move(r);
  }
  m->exchange_info_json = info_text;
}

// One listed symbol under the USDT-to-USDC rename, written to w; false when it is dropped.
bool RenameListedSymbol(simdjson::dom::object s, JsonWriter& w, MarketData* m, NameMap* names) {
  SymbolRules r = ReadRules(s);
  std::string original = r.symbol;
  bool involves_usdc = InvolvesUsdc(r.base, r.quote);
  r.base = RenameAsset(r.base);
  r.quote = RenameAsset(r.quote);
  r.symbol = r.base + r.quote;
  // USDC symbols are dropped so the renamed USDT ones can take their place. If a renamed name is
  // already served, the entry earlier in the symbols array wins and this one is dropped.
  if (involves_usdc || m->symbols.count(r.symbol)) {
    names->dropped.insert(original);
    return false;
  }
  names->kept[original] = r.symbol;
  w.BeginObject();
  // Fields keep their original order; only the three name fields are replaced, and every other
  // value is copied minified.
  for (auto sf : s) {
    w.Key(sf.key);
    if (sf.key == "symbol") w.String(r.symbol);
    else if (sf.key == "baseAsset") w.String(r.base);
    else if (sf.key == "quoteAsset") w.String(r.quote);
    else w.Raw(simdjson::minify(sf.value));
  }
  w.EndObject();
  m->symbols[r.symbol] = std::move(r);
  return true;
}

// The exchange information with each entry of "symbols" passed to
// each_symbol(entry, writer), which writes what stays of it; every other field
// is copied as it is.
template <class EachSymbol>
std::string RewriteSymbols(simdjson::dom::object info, EachSymbol each_symbol) {
  JsonWriter w;
  w.BeginObject();
  for (auto field : info) {
    w.Key(field.key);
    simdjson::dom::array symbols;
    // Only a "symbols" field holding an array is rewritten. An entry for which each_symbol writes
    // nothing simply disappears, and JsonWriter places the commas.
    if (field.key != "symbols" || field.value.get_array().get(symbols) != simdjson::SUCCESS) {
      w.Raw(simdjson::minify(field.value));
      continue;
    }
    w.BeginArray();
    for (simdjson::dom::element se : symbols) each_symbol(se, w);
    w.EndArray();
  }
  w.EndObject();
  return w.Take();
}

// The listed symbols under the rename; the exchange information is rewritten to match.
void RenameListed(simdjson::dom::object info, MarketData* m, NameMap* names) {
  m->exchange_info_json = RewriteSymbols(info, [&](simdjson::dom::element se, JsonWriter& w) {
    simdjson::dom::object s;
    if (se.get_object().get(s) == simdjson::SUCCESS) RenameListedSymbol(s, w, m, names);
  });
}

std::string ReadExchangeInfo(const std::string& text, MarketData* m, NameMap* names) {
  simdjson::dom::parser parser;
  simdjson::dom::object info;
  // These error texts end in a space because LoadMarket appends the path.
  if (parser.parse(text).get_object().get(info) != simdjson::SUCCESS) return "cannot decode ";
  simdjson::dom::array symbols;
  if (info["symbols"].get_array().get(symbols) != simdjson::SUCCESS) return "no symbols in ";
  if (names->rename) RenameListed(info, m, names);
  else ReadListed(symbols, text, m, names);
  return {};
}

// The served name of a snapshot entry; false when it is not served.
bool ServedName(const std::string& name, const NameMap& names, const MarketData& m, std::string* out) {
  if (!names.rename) {
    *out = name;
    return true;
  }
  // Listed names go through the map built from the exchange information, so a dropped listed
  // symbol never reaches the bare rename.
  if (auto it = names.kept.find(name); it != names.kept.end()) {
    *out = it->second;
    return true;
  }
  if (names.dropped.count(name)) return false;  // listed, but involves USDC
  // Unknown to the exchange information: renamed by name alone, unless it
  // would shadow a listed symbol.
  return RenameBareSymbol(name, out) && !m.symbols.count(*out);
}

bool ReadSnapshot(const std::string& text, const NameMap& names, MarketData* m) {
  simdjson::dom::parser parser;
  simdjson::dom::array tickers;
  // Anything but a top-level array fails the whole snapshot. Non-object entries, entries without a
  // symbol, and names that are not served are skipped.
  if (parser.parse(text).get_array().get(tickers) != simdjson::SUCCESS) return false;
  for (simdjson::dom::element te : tickers) {
    simdjson::dom::object t;
    if (te.get_object().get(t) != simdjson::SUCCESS) continue;
    Quote q;
    std::string name = Field(t, "symbol");
    // Passing the market lets ServedName reject a bare rename that would shadow a listed symbol,
    // so the exchange information must be read first.
    if (name.empty() || !ServedName(name, names, *m, &q.symbol)) continue;
    q.bid = AmountField(t, "bidPrice");
    q.bid_qty = AmountField(t, "bidQty");
    q.ask = AmountField(t, "askPrice");
    q.ask_qty = AmountField(t, "askQty");
    // Quotes stay in snapshot order and are not filtered against the listed symbols.
    m->quotes.push_back(std::move(q));
  }
  return true;
}

}  // namespace

LoadResult LoadMarket(const std::string& exchange_info_path, const std::string& book_ticker_path, bool rename) {
  LoadResult res;
  std::string info_text, ticker_text;
  NameMap names;
  names.rename = rename;
  // Stops at the first failure; res.market may then hold part of what was read, so callers go by
  // res.error.
  if (!ReadFile(exchange_info_path, &info_text)) {
    res.error = "cannot read " + exchange_info_path;
  } else if (std::string err = ReadExchangeInfo(info_text, &res.market, &names); !err.empty()) {
    res.error = err + exchange_info_path;
  } else if (!ReadFile(book_ticker_path, &ticker_text)) {
    res.error = "cannot read " + book_ticker_path;
  } else if (!ReadSnapshot(ticker_text, names, &res.market)) {
    res.error = "cannot decode " + book_ticker_path;
  }
  return res;
}

std::string WithoutSymbols(const std::string& info_json, const std::set<std::string>& drop) {
  simdjson::dom::parser parser;
  simdjson::dom::object info;
  // An unparsable listing is returned unchanged rather than emptied.
  if (parser.parse(info_json).get_object().get(info) != simdjson::SUCCESS) return info_json;
  return RewriteSymbols(info, [&](simdjson::dom::element se, JsonWriter& w) {
    std::string_view name;
    // get returns an error code, so ! means the symbol was read; entries without a string symbol
    // are always kept.
    if (!se["symbol"].get_string().get(name) && drop.count(std::string(name))) return;
    w.Raw(simdjson::minify(se));
  });
}

}  // namespace localx
