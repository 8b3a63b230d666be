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

Amount AmountField(simdjson::dom::object o, const char* key) { return AmountOr(Field(o, key), 0); }

SymbolRules ReadRules(simdjson::dom::object s) {
  SymbolRules r;
  r.symbol = Field(s, "symbol");
  r.status = Field(s, "status");
  r.base = Field(s, "baseAsset");
  r.quote = Field(s, "quoteAsset");
  simdjson::dom::array filters;
  if (s["filters"].get_array().get(filters) != simdjson::SUCCESS) return r;
  for (simdjson::dom::element fe : filters) {
    simdjson::dom::object f;
    if (fe.get_object().get(f) != simdjson::SUCCESS) continue;
    std::string type = Field(f, "filterType");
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
  auto ends = [&](const char* s) { return sym.size() > 4 && sym.compare(sym.size() - 4, 4, s) == 0; };
  auto starts = [&](const char* s) { return sym.size() > 4 && sym.compare(0, 4, s) == 0; };
  if (ends("USDC") || starts("USDC")) return false;
  *out = sym;
  if (ends("USDT")) out->replace(sym.size() - 4, 4, "USDC");
  else if (starts("USDT")) out->replace(0, 4, "USDC");
  return true;
}

std::string RenameAsset(const std::string& asset) { return asset == "USDT" ? "USDC" : asset; }

LoadResult LoadMarket(const std::string& exchange_info_path, const std::string& book_ticker_path,
                      bool rename) {
  LoadResult res;
  std::string info_text;
  if (!ReadFile(exchange_info_path, &info_text)) {
    res.error = "cannot read " + exchange_info_path;
    return res;
  }
  simdjson::dom::parser parser;
  simdjson::dom::object info;
  if (parser.parse(info_text).get_object().get(info) != simdjson::SUCCESS) {
    res.error = "cannot decode " + exchange_info_path;
    return res;
  }
  simdjson::dom::array symbols;
  if (info["symbols"].get_array().get(symbols) != simdjson::SUCCESS) {
    res.error = "no symbols in " + exchange_info_path;
    return res;
  }
  // Original symbol name -> renamed one (kept symbols only).
  std::map<std::string, std::string> kept;
  std::set<std::string> dropped;
  JsonWriter w;
  if (rename) {
    w.BeginObject();
    for (auto field : info) {
      w.Key(field.key);
      if (field.key != "symbols") {
        w.Raw(simdjson::minify(field.value));
        continue;
      }
      w.BeginArray();
      for (simdjson::dom::element se : symbols) {
        simdjson::dom::object s;
        if (se.get_object().get(s) != simdjson::SUCCESS) continue;
        SymbolRules r = ReadRules(s);
        if (InvolvesUsdc(r.base, r.quote)) {
          dropped.insert(r.symbol);
          continue;
        }
        std::string original = r.symbol;
        r.base = RenameAsset(r.base);
        r.quote = RenameAsset(r.quote);
        r.symbol = r.base + r.quote;
        if (res.market.symbols.count(r.symbol)) {
          dropped.insert(original);
          continue;
        }
        kept[original] = r.symbol;
        w.BeginObject();
        for (auto sf : s) {
          w.Key(sf.key);
          if (sf.key == "symbol") w.String(r.symbol);
          else if (sf.key == "baseAsset") w.String(r.base);
          else if (sf.key == "quoteAsset") w.String(r.quote);
          else w.Raw(simdjson::minify(sf.value));
        }
        w.EndObject();
        res.market.symbols[r.symbol] = std::move(r);
      }
      w.EndArray();
    }
    w.EndObject();
    res.market.exchange_info_json = w.Take();
  } else {
    for (simdjson::dom::element se : symbols) {
      simdjson::dom::object s;
      if (se.get_object().get(s) != simdjson::SUCCESS) continue;
      SymbolRules r = ReadRules(s);
      kept[r.symbol] = r.symbol;
      res.market.symbols[r.symbol] = std::move(r);
    }
    res.market.exchange_info_json = info_text;
  }

  std::string ticker_text;
  if (!ReadFile(book_ticker_path, &ticker_text)) {
    res.error = "cannot read " + book_ticker_path;
    return res;
  }
  simdjson::dom::parser tparser;
  simdjson::dom::array tickers;
  if (tparser.parse(ticker_text).get_array().get(tickers) != simdjson::SUCCESS) {
    res.error = "cannot decode " + book_ticker_path;
    return res;
  }
  for (simdjson::dom::element te : tickers) {
    simdjson::dom::object t;
    if (te.get_object().get(t) != simdjson::SUCCESS) continue;
    Quote q;
    std::string sym = Field(t, "symbol");
    if (sym.empty()) continue;
    if (rename) {
      auto it = kept.find(sym);
      if (it != kept.end()) {
        q.symbol = it->second;
      } else {
        if (dropped.count(sym)) continue;  // listed, but involves USDC
        // Unknown to the exchange information: rename by name alone.
        if (!RenameBareSymbol(sym, &q.symbol)) continue;
        if (res.market.symbols.count(q.symbol)) continue;  // would shadow a kept symbol
      }
    } else {
      q.symbol = sym;
    }
    q.bid = AmountField(t, "bidPrice");
    q.bid_qty = AmountField(t, "bidQty");
    q.ask = AmountField(t, "askPrice");
    q.ask_qty = AmountField(t, "askQty");
    res.market.quotes.push_back(std::move(q));
  }
  return res;
}

}  // namespace localx
