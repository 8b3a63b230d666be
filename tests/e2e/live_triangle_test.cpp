// Triangle mode end to end in live mode: the real bot against the local exchange over a
// three-symbol market (BTCUSDC, ETHBTC, ETHUSDC). A pushed ETHUSDC price opens the cycle
// BUY BTCUSDC, BUY ETHBTC, SELL ETHUSDC; the local exchange's order record shows what
// was sent.
#include <gtest/gtest.h>

#include <regex>

#include "support/harness.h"

namespace {

using namespace std::chrono_literals;

// One symbol of the exchange information, with the filters the bot and the exchange read.
std::string SymbolInfo(const std::string& base, const std::string& quote, const std::string& step,
                       const std::string& marketMax) {
  return R"({"symbol":")" + base + quote + R"(","status":"TRADING","baseAsset":")" + base +
         R"(","baseAssetPrecision":8,"quoteAsset":")" + quote +
         R"(","quotePrecision":8,"quoteAssetPrecision":8,"orderTypes":["LIMIT","MARKET"],)"
         R"("isSpotTradingAllowed":true,"permissions":["SPOT"],"filters":[)"
         R"({"filterType":"PRICE_FILTER","minPrice":"0.00000100","maxPrice":"1000000.00000000","tickSize":"0.00000100"},)"
         R"({"filterType":"LOT_SIZE","minQty":")" + step + R"(","maxQty":"90000.00000000","stepSize":")" + step +
         R"("},{"filterType":"MARKET_LOT_SIZE","minQty":"0.00000000","maxQty":")" + marketMax +
         R"(","stepSize":"0.00000000"},)"
         R"({"filterType":"NOTIONAL","minNotional":"0.00000100","applyMinToMarket":true,)"
         R"("maxNotional":"9000000.00000000","applyMaxToMarket":false,"avgPriceMins":5}]})";
}

std::string Ticker(const std::string& symbol, const std::string& bid, const std::string& ask) {
  return R"({"symbol":")" + symbol + R"(","bidPrice":")" + bid + R"(","bidQty":"50","askPrice":")" + ask +
         R"(","askQty":"50"})";
}

// {"symbol","side","quantity","status"} of each recorded order, in order, as "SYMBOL SIDE QTY STATUS".
std::vector<std::string> OrderList(const std::string& json) {
  std::vector<std::string> out;
  std::regex order(
      R"re("symbol":"([A-Z]+)","side":"([A-Z]+)","type":"([A-Z]+)","quantity":"([^"]*)","status":"([^"]*)")re");
  for (auto it = std::sregex_iterator(json.begin(), json.end(), order); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1].str() + " " + (*it)[2].str() + " " + (*it)[3].str() + " " + (*it)[4].str() + " " +
                  (*it)[5].str());
  return out;
}

struct Market {
  std::string btcMarketMax = "9000.00000000";
  std::string ethUsdcMarketMax = "9000.00000000";
  std::string balances = R"({"USDC":"100","BTC":"0.001","ETH":"0.01"})";
  std::string simulation = "false";
};

class LiveTriangleE2E : public ::testing::Test {
 protected:
  // Starts the local exchange over the three symbols (not yet profitable) and the bot in
  // triangle mode, and waits until the bot listens to ETHUSDC.
  void Start(const Market& m) {
    e2e::WriteFile(dir_ / "exchangeinfo.json",
                   R"({"timezone":"UTC","serverTime":1,"rateLimits":[],"exchangeFilters":[],"symbols":[)" +
                       SymbolInfo("BTC", "USDC", "0.00001000", m.btcMarketMax) + "," +
                       SymbolInfo("ETH", "BTC", "0.00010000", "9000.00000000") + "," +
                       SymbolInfo("ETH", "USDC", "0.00010000", m.ethUsdcMarketMax) + "]}");
    // ETHUSDC at BTCUSDC times ETHBTC: no cycle pays.
    e2e::WriteFile(dir_ / "bookticker.json", "[" + Ticker("BTCUSDC", "64990", "65000") + "," +
                                                 Ticker("ETHBTC", "0.0299", "0.03") + "," +
                                                 Ticker("ETHUSDC", "1949", "1950") + "]");
    ex_.emplace(std::vector<std::string>{"--api-key", "live-key", "--api-secret", "live-secret", "--exchange-info",
                                         dir_ / "exchangeinfo.json", "--book-ticker", dir_ / "bookticker.json"});
    ASSERT_TRUE(ex_->SetBalances(m.balances));

    e2e::WriteFile(dir_ / ".env", "BINANCE_API_KEY=live-key\nBINANCE_SECRET_KEY=live-secret\n"
                                  "BINANCE_API_URL=" + ex_->url() + "\nBINANCE_STREAM_URL=" + ex_->ws_url() +
                                  "\nTRADING_MODE=triangle\nSIMULATION_MODE=" + m.simulation +
                                  "\nWD_ENABLED=true\nORDER_USDC_AMOUNT=5\nSIMULATION_USDC_AMOUNT=5\n"
                                  "BINANCE_FEE_RATE=0.001\nBASE_ASSETS=USDC,BTC\n");
    bot_.emplace(VELMORA_BIN, std::vector<std::string>{}, dir_.path(),
                 std::map<std::string, std::string>{{"VELMORA_ROOT", dir_.path()}});
    ASSERT_TRUE(ex_->WaitForStream("ethusdc@bookTicker", e2e::Deadline(60s)))
        << e2e::ReadFile(log()) << bot_->Stderr();
  }

  // Prices ETHUSDC so that 5 USDC -> 0.00007 BTC -> 0.0023 ETH -> about 5.5 USDC.
  void OpenTriangle(const std::string& bid = "2400") {
    ASSERT_TRUE(ex_->PushTickers("[" + Ticker("ETHUSDC", bid, "2401") + "]"));
  }

  std::string log() const { return dir_ / "log/velmora.log"; }
  bool WaitLog(const std::string& text, std::chrono::seconds limit = 30s) {
    return e2e::WaitForFileContains(log(), text, e2e::Deadline(limit));
  }
  void Stop() {
    // Interrupts are caught once the mode has announced itself.
    ASSERT_TRUE(WaitLog("Looking for arbitrage opportunities...")) << e2e::ReadFile(log());
    bot_->Signal(SIGINT);
    EXPECT_EQ(bot_->Wait(e2e::Deadline(30s)), 0);
  }

  e2e::TempDir dir_;
  std::optional<e2e::LocalExchange> ex_;
  std::optional<e2e::Process> bot_;
};

const std::string kForward = "[BTCUSDC -> ETHBTC -> ETHUSDC]";

TEST_F(LiveTriangleE2E, ProfitableTriangleSendsThreeStepRoundedOrdersAndCoolsDown) {
  Start(Market{});
  EXPECT_TRUE(WaitLog("LIVE TRADING"));
  OpenTriangle();
  ASSERT_TRUE(WaitLog("The account has")) << e2e::ReadFile(log());

  // 5 / 65000 = 0.0000769.. cut to 0.00007 (never 7e-05); 0.00007 / 0.03 = 0.00233.. cut
  // to 0.0023; B's executed ETH is sold.
  EXPECT_EQ(OrderList(ex_->Orders()), (std::vector<std::string>{"BTCUSDC BUY MARKET 0.00007 FILLED",
                                                                "ETHBTC BUY MARKET 0.0023 FILLED",
                                                                "ETHUSDC SELL MARKET 0.0023 FILLED"}))
      << ex_->Orders();
  std::string text = e2e::ReadFile(log());
  EXPECT_EQ(e2e::Count(text, "Triangle " + kForward + " executed!"), 1) << text;
  EXPECT_EQ(e2e::Count(text, "Triangle " + kForward + " has been"), 1) << text;  // LOCKED for 10 seconds

  // The balance line shows the exchange's USDC text; USDC is back where it started, and more.
  std::smatch usdc;
  std::string balances = ex_->Balances();
  ASSERT_TRUE(std::regex_search(balances, usdc, std::regex(R"re("USDC":"([0-9.]+)")re"))) << balances;
  EXPECT_NE(text.find("The account has " + usdc[1].str() + " USDC"), std::string::npos) << text << balances;
  EXPECT_GT(std::stod(usdc[1].str()), 100.0);
  Stop();
}

TEST_F(LiveTriangleE2E, FirstLegAboveMarketLotSizeSendsNoOrder) {
  Market m;
  m.btcMarketMax = "0.00005000";  // 5 USDC buys 0.0000769 BTC
  Start(m);
  OpenTriangle();
  ASSERT_TRUE(WaitLog("Discarding triangle.")) << e2e::ReadFile(log());
  std::string text = e2e::ReadFile(log());
  EXPECT_NE(text.find("First path of triangle BTCUSDC has quantity 5 larger than MARKET_LOT_SIZE maxQuantity."),
            std::string::npos)
      << text;
  ASSERT_TRUE(WaitLog("is larger than MARKET_LOT_SIZE maxQuantity 0.00005"));  // the handler's error line
  EXPECT_EQ(ex_->Orders(), "[]");
  Stop();
}

TEST_F(LiveTriangleE2E, ThirdLegAboveMarketLotSizeReversesTheSecondLegOnly) {
  Market m;
  m.ethUsdcMarketMax = "0.00100000";  // C would sell 0.0023 ETH
  Start(m);
  OpenTriangle();
  ASSERT_TRUE(WaitLog("Rolling back executed trades and discarding triangle.")) << e2e::ReadFile(log());
  ASSERT_TRUE(WaitLog("is larger than MARKET_LOT_SIZE maxQuantity 0.001"));
  EXPECT_EQ(OrderList(ex_->Orders()), (std::vector<std::string>{"BTCUSDC BUY MARKET 0.00007 FILLED",
                                                                "ETHBTC BUY MARKET 0.0023 FILLED",
                                                                "ETHBTC SELL MARKET 0.0023 FILLED"}))
      << ex_->Orders();
  std::string text = e2e::ReadFile(log());
  EXPECT_NE(text.find("Path of triangle ETHUSDC has quantity  larger than MARKET_LOT_SIZE maxQuantity."),
            std::string::npos);
  EXPECT_EQ(e2e::Count(text, kForward + " has been"), 0) << text;  // no cooldown
  EXPECT_EQ(e2e::Count(text, "executed!"), 0);
  Stop();
}

TEST_F(LiveTriangleE2E, RefusedOrderStopsTheTriangleFreesTheSlotAndStartsNoCooldown) {
  Market m;
  m.balances = R"({"USDC":"100"})";  // C sells 0.0023 ETH but only 0.0023 less the fee arrived
  Start(m);
  OpenTriangle();
  ASSERT_TRUE(WaitLog("code=-2010")) << e2e::ReadFile(log());
  EXPECT_EQ(OrderList(ex_->Orders()), (std::vector<std::string>{"BTCUSDC BUY MARKET 0.00007 FILLED",
                                                                "ETHBTC BUY MARKET 0.0023 FILLED",
                                                                "ETHUSDC SELL MARKET 0.0023 -2010"}))
      << ex_->Orders();
  ASSERT_TRUE(WaitLog("Triangle " + kForward + " execution completed, global lock released"));
  std::string text = e2e::ReadFile(log());
  EXPECT_EQ(e2e::Count(text, kForward + " has been"), 0) << text;

  // Not on cooldown and the slot is free: the next profitable update trades again.
  OpenTriangle("2399");
  ASSERT_TRUE(e2e::WaitUntil([&] { return OrderList(ex_->Orders()).size() >= 6; }, e2e::Deadline(30s)))
      << ex_->Orders() << e2e::ReadFile(log());
  Stop();
}

TEST_F(LiveTriangleE2E, SimulationModeOnlyWhenExactlyTrue) {
  struct Case {
    std::string value;
    std::string banner;
  };
  for (const Case& c : {Case{"true", "SIMULATION"}, Case{"TRUE", "LIVE TRADING"}}) {
    SCOPED_TRACE(c.value);
    Market m;
    m.simulation = c.value;
    m.balances = R"({"USDC":"0"})";  // a live order here would be refused, never filled
    Start(m);
    ASSERT_TRUE(WaitLog("MODE: ")) << e2e::ReadFile(log());
    EXPECT_NE(e2e::ReadFile(log()).find(c.banner), std::string::npos);
    if (c.value == "true") {
      OpenTriangle();
      ASSERT_TRUE(WaitLog("Would execute triangle if in LIVE mode.")) << e2e::ReadFile(log());
      EXPECT_EQ(ex_->Orders(), "[]");
    }
    Stop();
    bot_.reset();
    ex_.reset();
    std::filesystem::remove_all(dir_ / "log");
  }
}

}  // namespace
