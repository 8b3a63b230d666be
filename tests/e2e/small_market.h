#pragma once
// A small market for end-to-end runs: exchange-information and book-ticker files with a
// handful of symbols, written into a test directory for the local exchange to load.
#include <string>
#include <vector>

#include "support/harness.h"

namespace e2e {

struct MarketSymbol {
  std::string symbol, base, quote;
  std::string bid, ask;
  std::string stepSize = "0.00001000";
  std::string marketMaxQty = "9000000.00000000";
  std::string status = "TRADING";
  std::string minNotional = "1.00000000";  // in the quote asset
};

inline std::string ExchangeInfoJSON(const std::vector<MarketSymbol>& symbols) {
  std::string out = R"({"timezone":"UTC","serverTime":0,"rateLimits":[],"exchangeFilters":[],"symbols":[)";
  for (size_t i = 0; i < symbols.size(); ++i) {
    const auto& s = symbols[i];
    if (i) out += ",";
    out += R"({"symbol":")" + s.symbol + R"(","status":")" + s.status + R"(","baseAsset":")" + s.base +
           R"(","baseAssetPrecision":8,"quoteAsset":")" + s.quote +
           R"(","quotePrecision":8,"quoteAssetPrecision":8,"orderTypes":["LIMIT","MARKET"],"filters":[)"
           R"({"filterType":"PRICE_FILTER","minPrice":"0.00000100","maxPrice":"1000000.00000000","tickSize":"0.00000100"},)"
           R"({"filterType":"LOT_SIZE","minQty":")" + s.stepSize + R"(","maxQty":"9000000.00000000","stepSize":")" +
           s.stepSize + R"("},)"
           R"({"filterType":"MARKET_LOT_SIZE","minQty":"0.00000000","maxQty":")" + s.marketMaxQty +
           R"(","stepSize":"0.00000000"},)"
           R"({"filterType":"NOTIONAL","minNotional":")" + s.minNotional +
           R"(","applyMinToMarket":true,"maxNotional":"9000000.00000000","applyMaxToMarket":false,"avgPriceMins":5}]})";
  }
  return out + "]}";
}

inline std::string BookTickerJSON(const std::vector<MarketSymbol>& symbols) {
  std::string out = "[";
  for (size_t i = 0; i < symbols.size(); ++i) {
    const auto& s = symbols[i];
    if (i) out += ",";
    out += R"({"symbol":")" + s.symbol + R"(","bidPrice":")" + s.bid + R"(","bidQty":"100.00000000","askPrice":")" +
           s.ask + R"(","askQty":"100.00000000"})";
  }
  return out + "]";
}

// Writes both files into dir and returns the local exchange's arguments for them.
inline std::vector<std::string> WriteMarket(const TempDir& dir, const std::vector<MarketSymbol>& symbols) {
  WriteFile(dir / "market-info.json", ExchangeInfoJSON(symbols));
  WriteFile(dir / "market-tickers.json", BookTickerJSON(symbols));
  return {"--exchange-info", dir / "market-info.json", "--book-ticker", dir / "market-tickers.json"};
}

// The triangle USDC -> BTC -> ETH -> USDC, priced at a small loss.
inline std::vector<MarketSymbol> TriangleMarket() {
  return {
      {"BTCUSDC", "BTC", "USDC", "30000.00000000", "30001.00000000"},
      {"ETHBTC", "ETH", "BTC", "0.05000000", "0.05001000", "0.00010000", "9000000.00000000", "TRADING", "0.00010000"},
      {"ETHUSDC", "ETH", "USDC", "1500.00000000", "1500.10000000", "0.00010000"},
  };
}

}  // namespace e2e
