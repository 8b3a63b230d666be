#pragma once
// The "market rich in triangles" built from the shipped 2023 exchange snapshot:
// every USDT symbol renamed to USDC (the original USDC symbols dropped), keeping the
// trading symbols quoted in one of the pair-list currencies. About 800 symbols and
// 900 triangles, BTCUSDC in more than 500 of them. Used by tests and benchmarks.
#include <simdjson.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "arbitrage/orderbook.h"

namespace richmarket {

inline constexpr std::string_view kQuotes[] = {"USDC", "BTC", "ETH", "BNB", "DOGE", "TRX", "XRP"};

inline std::string renameUSDT(std::string_view asset) { return asset == "USDT" ? "USDC" : std::string(asset); }

// The exchange's symbol name with every USDT asset renamed (ZILUSDT -> ZILUSDC).
inline std::string RenameSymbol(std::string_view symbol) {
  std::string s(symbol);
  if (s.size() > 4 && s.compare(s.size() - 4, 4, "USDT") == 0) s.replace(s.size() - 4, 4, "USDC");
  return s;
}

inline std::string Text(simdjson::ondemand::object& o, std::string_view key) {
  std::string_view v;
  if (o[key].get_string().get(v)) return {};
  return std::string(v);
}

inline int64_t Int(simdjson::ondemand::object& o, std::string_view key) {
  int64_t v = 0;
  if (o[key].get_int64().get(v)) return 0;
  return v;
}

struct Market {
  std::shared_ptr<arbitrage::Orderbook> ob;
  // Exchange symbol name (before renaming) to the order-book key.
  std::unordered_map<std::string, std::string> keyOf;
  size_t tickersLoaded = 0;
};

// Builds the order book from dataDir/exchangeinfo.json and, when withPrices, gives
// every symbol its ticker from dataDir/bookticker.json. An empty order book on a read failure.
inline Market Build(const std::string& dataDir, bool withPrices = true) {
  Market m;
  m.ob = std::make_shared<arbitrage::Orderbook>();
  m.ob->Config.GeneralConfig->TradingMode = "triangle";
  simdjson::ondemand::parser parser;
  auto json = simdjson::padded_string::load(dataDir + "/exchangeinfo.json");
  if (json.error()) return m;
  simdjson::ondemand::document doc = parser.iterate(json.value());
  for (auto sv : doc["symbols"].get_array()) {
    simdjson::ondemand::object so = sv.get_object();
    std::string name = Text(so, "symbol");
    std::string status = Text(so, "status");
    std::string base = Text(so, "baseAsset");
    int64_t basePrecision = Int(so, "baseAssetPrecision");
    std::string quote = Text(so, "quoteAsset");
    int64_t quotePrecision = Int(so, "quoteAssetPrecision");
    std::string step;
    for (auto fv : so["filters"].get_array()) {
      simdjson::ondemand::object fo = fv.get_object();
      if (Text(fo, "filterType") == "LOT_SIZE") step = Text(fo, "stepSize");
    }
    if (status != "TRADING" || base == "USDC" || quote == "USDC") continue;
    base = renameUSDT(base);
    quote = renameUSDT(quote);
    if (std::find(std::begin(kQuotes), std::end(kQuotes), quote) == std::end(kQuotes)) continue;
    if (base == "PAXG" && quote == "USDC") continue;  // never listed for trading
    auto sym = std::make_shared<arbitrage::Symbol>();
    sym->Pair.Base.Symbol = base;
    sym->Pair.Quote.Symbol = quote;
    sym->BasePrecision = static_cast<int8_t>(basePrecision);
    sym->QuotePrecision = static_cast<int8_t>(quotePrecision);
    sym->Filter.LotSize.StepSize = step;
    m.keyOf[name] = base + quote;
    m.ob->Add(sym);
  }
  if (!withPrices) return m;
  auto tickers = simdjson::padded_string::load(dataDir + "/bookticker.json");
  if (tickers.error()) return m;
  simdjson::ondemand::document tdoc = parser.iterate(tickers.value());
  for (auto tv : tdoc.get_array()) {
    simdjson::ondemand::object to = tv.get_object();
    std::string name = Text(to, "symbol");
    auto it = m.keyOf.find(name);
    if (it == m.keyOf.end()) continue;
    auto t = std::make_shared<arbitrage::BookTicker>();
    t->BidPrice = Text(to, "bidPrice");
    t->BidQty = Text(to, "bidQty");
    t->AskPrice = Text(to, "askPrice");
    t->AskQty = Text(to, "askQty");
    m.ob->Find(it->second)->StoreTicker(std::move(t));
    ++m.tickersLoaded;
  }
  return m;
}

}  // namespace richmarket
