// Which symbols the grid bot watches, and how a symbol splits into base and quote.
#include "currency/pairs.h"
#include "fixture.h"

namespace gridtest {
namespace {

// The global pair table is reset and given two entries; any other symbol can only be split by its
// USDC ending. "USDC" alone gives an empty base without error, matching is case-sensitive, and
// "SDC" is too short to carry the ending.
TEST(ParsePairFromSymbol, SplitsTableEntriesAndUSDCEndings) {
  currency::ResetPairsForTest();
  currency::AllSymbols["BNBETH"] = currency::Pair{{"BNB"}, {"ETH"}};
  currency::AllSymbols["WBETHETH"] = currency::Pair{{"WBETH"}, {"ETH"}};
  struct Case {
    std::string symbol, base, quote, error;
  } cases[] = {
      {"NEWCOINUSDC", "NEWCOIN", "USDC", ""},
      {"USDC", "", "USDC", ""},
      {"BNBETH", "BNB", "ETH", ""},
      {"WBETHETH", "WBETH", "ETH", ""},  // the table wins over any guess from the text
      {"ETHBTC", "", "", "unable to parse symbol: ETHBTC"},
      {"btcusdc", "", "", "unable to parse symbol: btcusdc"},
      {"SDC", "", "", "unable to parse symbol: SDC"},
  };
  for (const auto& c : cases) {
    auto [pair, err] = grid::parsePairFromSymbol(c.symbol);
    EXPECT_EQ(err.Text(), c.error) << c.symbol;
    EXPECT_EQ(static_cast<bool>(err), !c.error.empty()) << c.symbol;
    if (!err) {
      EXPECT_EQ(pair.first, c.base) << c.symbol;
      EXPECT_EQ(pair.second, c.quote) << c.symbol;
    }
  }
  // Reset again so the entries added here do not leak into other tests that share the global
  // table.
  currency::ResetPairsForTest();
}

TEST_F(GridBotTest, WatchesAtMostFiftyUSDCSymbols) {
  // 51 USDC symbols are cut to 50, and the ETHBTC and BNBETH symbols added in every round are
  // never returned.
  for (size_t usdcCount : {0u, 3u, 50u, 51u}) {
    book_ = std::make_shared<arbitrage::Orderbook>();
    for (size_t i = 0; i < usdcCount; ++i) AddSymbol("COIN" + std::to_string(i), "USDC");
    AddSymbol("ETH", "BTC");
    AddSymbol("BNB", "ETH");
    MakeBot();
    auto symbols = bot_->getAvailableSymbols();
    EXPECT_EQ(symbols.size(), std::min<size_t>(usdcCount, 50)) << usdcCount;
    for (const auto& s : symbols) EXPECT_TRUE(s.ends_with("USDC")) << s;
  }
}

TEST_F(GridBotTest, StartRefusesAnOrderBookWithoutUSDCSymbols) {
  AddSymbol("ETH", "BTC");
  MakeBot();
  // With only ETHBTC in the book there is nothing to watch, so start fails before logging the
  // monitoring line.
  auto err = bot_->StartGridTrading();
  EXPECT_EQ(err.Text(), "no symbols available for trading");
  EXPECT_TRUE(bot_->ActiveSymbols.empty());
  EXPECT_FALSE(Logged("", "Monitoring"));
}

TEST_F(GridBotTest, StartLogsSettingsAndWatchedSymbols) {
  config_.GridConfig->GridMinPriceChange = 0.005;
  config_.GridConfig->GridProfitTarget = 0.02;
  config_.GridConfig->GridStopLoss = 0.0125;
  config_.GridConfig->GridMaxPositions = 7;
  AddSymbol("BTC", "USDC");
  AddSymbol("ETH", "BTC");
  MakeBot();
  ASSERT_FALSE(bot_->StartGridTrading());
  bot_->Stop();
  EXPECT_EQ(bot_->ActiveSymbols, std::vector<std::string>{"BTCUSDC"});
  auto info = Messages("info");
  ASSERT_GE(info.size(), 3u);
  EXPECT_EQ(info[0], "\x1b[32mStarting Grid Trading Bot...\x1b[39m");
  // Fractions are shown as percentages with two decimals, so 0.005 is shown as 0.50 % and 0.0125
  // as 1.25 %.
  EXPECT_EQ(info[1], "Grid Config: MinChange=0.50%, ProfitTarget=2.00%, StopLoss=1.25%, MaxPositions=7");
  EXPECT_EQ(info[2], "Monitoring 1 symbols for trading opportunities");
  EXPECT_TRUE(Logged("debug", "Monitoring symbol: BTCUSDC"));
}

TEST(NewGridSettings, CheckIntervalOutsideOneSecondToADayFallsBackToTenSeconds) {
  auto log = std::make_shared<CaptureWriter>();
  logger::Log().SetWriter(log);
  // 0, −5 and 10000000000 fall outside 1 to 86400 and become 10, each with a warning, which makes
  // three. Both bounds are kept as given.
  for (int64_t interval : {int64_t{0}, int64_t{-5}, int64_t{1}, int64_t{30}, int64_t{86400}, int64_t{10000000000}}) {
    utils::Config cfg;
    cfg.GridConfig->GridCheckInterval = interval;
    auto c = grid::NewGridSettings(cfg);
    EXPECT_EQ(c.CheckInterval, interval > 0 && interval <= 86400 ? interval : 10) << interval;
    EXPECT_EQ(c.TrendWindow, 5);
  }
  int warnings = 0;
  for (const auto& l : log->Lines()) {
    if (Level(l) == "warn" && Message(l).find("GRID_CHECK_INTERVAL") != std::string::npos) ++warnings;
  }
  EXPECT_EQ(warnings, 3);
  // Detaches the capture so later tests do not write into this one.
  logger::Log().SetWriter(nullptr);
}

}  // namespace
}  // namespace gridtest
