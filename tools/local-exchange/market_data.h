#pragma once
// The market the local exchange serves, loaded from an exchange-information
// response and a book-ticker snapshot (the shapes of GET /api/v3/exchangeInfo
// and GET /api/v3/ticker/bookTicker).
#include <map>
#include <set>
#include <string>
#include <vector>

#include "amount.h"

namespace localx {

struct SymbolRules {
  std::string symbol;
  std::string status;  // "TRADING", "BREAK", ...
  std::string base;
  std::string quote;
  bool has_lot = false;
  Amount lot_min = 0, lot_max = 0, lot_step = 0;
  bool has_market_lot = false;
  Amount mlot_min = 0, mlot_max = 0, mlot_step = 0;  // 0 means no constraint
  bool has_notional = false;  // NOTIONAL
  Amount notional_min = 0, notional_max = 0;
  bool apply_min_to_market = false, apply_max_to_market = false;
  bool has_min_notional = false;  // MIN_NOTIONAL (older responses)
  Amount min_notional = 0;
  bool min_notional_to_market = false;
  Amount tick = 0;  // PRICE_FILTER tickSize, 0 when absent
};

struct Quote {
  std::string symbol;
  Amount bid = 0, bid_qty = 0, ask = 0, ask_qty = 0;
};

struct MarketData {
  std::map<std::string, SymbolRules> symbols;
  std::string exchange_info_json;  // served as is
  std::vector<Quote> quotes;       // snapshot order
};

struct LoadResult {
  MarketData market;
  std::string error;  // empty on success
};

// Reads both files. With rename_usdt_to_usdc, every symbol that involves USDC
// is dropped and USDT becomes USDC in every symbol and asset name of both
// files (a market with many USDC triangles).
LoadResult LoadMarket(const std::string& exchange_info_path, const std::string& book_ticker_path,
                      bool rename_usdt_to_usdc);

// The USDT-to-USDC transform by symbol name alone (for names the exchange
// information lacks): false for a USDC symbol, which the transform drops.
bool RenameBareSymbol(const std::string& symbol, std::string* out);

// Renames one asset name under the USDT-to-USDC transform.
std::string RenameAsset(const std::string& asset);

// An exchange-information response without the given symbols (minified).
std::string WithoutSymbols(const std::string& info_json, const std::set<std::string>& symbols);

}  // namespace localx
