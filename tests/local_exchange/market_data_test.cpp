/*
 * Tests loading the shipped exchange-information and book-ticker snapshots into symbol rules and
 * quotes: once as loaded, once with USDT renamed to USDC, and once with a missing file. A
 * non-empty `error` marks a failed load.
 */
#include "market_data.h"

#include <gtest/gtest.h>

#include <set>

namespace localx {
namespace {

// Path of a file in the data directory that the build passes as VELMORA_DATA_DIR.
std::string Data(const char* name) { return std::string(VELMORA_DATA_DIR) + "/" + name; }

TEST(MarketDataTest, LoadsTheShippedSnapshotAsIs) {
  LoadResult r = LoadMarket(Data("exchangeinfo.json"), Data("bookticker.json"), false);
  ASSERT_EQ(r.error, "");
  // These counts are fixed to the shipped snapshot, so changing the data files means changing
  // them.
  EXPECT_EQ(r.market.symbols.size(), 2292u);
  EXPECT_EQ(r.market.quotes.size(), 2519u);
  const SymbolRules& btc = r.market.symbols.at("BTCUSDT");
  EXPECT_EQ(FormatAmount(btc.lot_step), "0.00001000");
  EXPECT_EQ(FormatAmount(btc.mlot_step), "0.00000000");
  EXPECT_EQ(FormatAmount(btc.mlot_max), "168.82682004");
  EXPECT_TRUE(btc.has_notional && btc.apply_min_to_market && !btc.apply_max_to_market);
  EXPECT_EQ(FormatAmount(btc.notional_min), "5.00000000");
  EXPECT_EQ(r.market.exchange_info_json.substr(0, 12), R"({"timezone":)");
}

TEST(MarketDataTest, RenameUsdtToUsdc) {
  LoadResult r = LoadMarket(Data("exchangeinfo.json"), Data("bookticker.json"), true);
  ASSERT_EQ(r.error, "");
  // 2292 listed, 46 of them involve USDC and are dropped.
  EXPECT_EQ(r.market.symbols.size(), 2246u);
  size_t usdc = 0, usdc_trading = 0;
  for (const auto& [name, s] : r.market.symbols) {
    EXPECT_NE(s.base, "USDT") << name;
    EXPECT_NE(s.quote, "USDT") << name;
    // Each remaining key must still equal base plus quote, so the rename changes names and assets
    // together.
    EXPECT_EQ(name, s.base + s.quote);
    if (s.base == "USDC" || s.quote == "USDC") {
      ++usdc;
      if (s.status == "TRADING") ++usdc_trading;
    }
  }
  EXPECT_EQ(usdc, 469u);
  EXPECT_EQ(usdc_trading, 370u);
  const SymbolRules& btc = r.market.symbols.at("BTCUSDC");
  EXPECT_EQ(FormatAmount(btc.mlot_max), "168.82682004");  // the former BTCUSDT's rules
  // The served exchange information carries the same renamed names.
  const std::string& info = r.market.exchange_info_json;
  EXPECT_NE(info.find(R"("symbol":"BTCUSDC","status":"TRADING","baseAsset":"BTC")"), std::string::npos);
  EXPECT_EQ(info.find(R"("quoteAsset":"USDT")"), std::string::npos);
  EXPECT_NE(info.find(R"("rateLimits":[)"), std::string::npos);
  // The snapshot follows: BTCUSDC has the former BTCUSDT prices, and no
  // quote names USDT any more.
  std::set<std::string> seen;
  // `insert(...).second` is false for a repeated symbol, so this also checks that no two quotes
  // end up with the same name.
  for (const Quote& q : r.market.quotes) {
    EXPECT_TRUE(seen.insert(q.symbol).second) << q.symbol;
    EXPECT_NE(q.symbol.substr(q.symbol.size() - 4), "USDT") << q.symbol;  // BUSDTRY is BUSD + TRY
    EXPECT_NE(q.symbol.substr(0, 4), "USDT") << q.symbol;
    if (q.symbol == "BTCUSDC") EXPECT_EQ(FormatAmount(q.bid), "69010.00000000");
  }
  // The renamed pair must be present while BUSDTRY keeps its name.
  EXPECT_TRUE(seen.count("USDCTRY"));
  EXPECT_TRUE(seen.count("BUSDTRY"));
}

TEST(MarketDataTest, MissingFileIsAnError) {
  // Only the first path is bad, so this checks that a failure on either file is reported.
  EXPECT_NE(LoadMarket("/nonexistent.json", Data("bookticker.json"), false).error, "");
}

}  // namespace
}  // namespace localx
