/*
 * Maps exchange symbols to base/quote pairs and picks the symbols the grid bot may watch.
 * parsePairFromSymbol first looks the symbol up in currency::AllSymbols and otherwise splits off a
 * trailing kQuoteAsset. getAvailableSymbols runs each order-book symbol through it, keeps those
 * whose quote upper-cases to kQuoteAsset, and stops at kMaxWatchedSymbols.
 */
#include "arbitrage/orderbook.h"
#include "base/text.h"
#include "currency/pairs.h"
#include "grid/grid.h"
#include "logger/format.h"

namespace grid {

utils::Result<std::pair<std::string, std::string>> parsePairFromSymbol(std::string_view symbol) {
  if (auto it = currency::AllSymbols.find(std::string(symbol)); it != currency::AllSymbols.end()) {
    return utils::Ok(std::pair<std::string, std::string>(it->second.Base.Symbol, it->second.Quote.Symbol));
  }
  // A symbol equal to kQuoteAsset itself passes this test and yields an empty base.
  if (symbol.size() >= kQuoteAsset.size() && symbol.ends_with(kQuoteAsset)) {
    return utils::Ok(std::pair<std::string, std::string>(
        std::string(symbol.substr(0, symbol.size() - kQuoteAsset.size())), std::string(kQuoteAsset)));
  }
  return {{}, utils::Error(logger::Sprintf("unable to parse symbol: %s", symbol))};
}

std::vector<std::string> GridTradingBot::getAvailableSymbols() const {
  std::vector<std::string> symbols;
  if (!OrderBook) return symbols;
  for (const auto& [key, sym] : OrderBook->Symbols) {
    auto [pair, err] = parsePairFromSymbol(key);
    if (err) continue;
    if (utils::Upper(pair.second) != kQuoteAsset) continue;
    symbols.push_back(key);
    if (symbols.size() == kMaxWatchedSymbols) break;
  }
  return symbols;
}

}  // namespace grid
