// Triangle mode end to end in live mode: the real bot against the local exchange over a
// three-symbol market (BTCUSDC, ETHBTC, ETHUSDC). A pushed ETHUSDC price opens the cycle
// BUY BTCUSDC, BUY ETHBTC, SELL ETHUSDC; the local exchange's order record shows what
// was sent.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <regex>

#include "support/harness.h"

namespace {

using namespace std::chrono_literals;

// One symbol of the exchange information, with the filters the bot and the exchange read.
// An empty step leaves the LOT_SIZE filter out.
std::string SymbolInfo(const std::string& base, const std::string& quote, const std::string& step,
                       const std::string& marketMax, const std::string& minNotional = "0.00000100") {
  std::string lot = step.empty() ? std::string()
                                 : R"({"filterType":"LOT_SIZE","minQty":")" + step +
                                       R"(","maxQty":"90000.00000000","stepSize":")" + step + R"("},)";
  return R"({"symbol":")" + base + quote + R"(","status":"TRADING","baseAsset":")" + base +
         R"(","baseAssetPrecision":8,"quoteAsset":")" + quote +
         R"(","quotePrecision":8,"quoteAssetPrecision":8,"orderTypes":["LIMIT","MARKET"],)"
         R"("isSpotTradingAllowed":true,"permissions":["SPOT"],"filters":[)"
         R"({"filterType":"PRICE_FILTER","minPrice":"0.00000100","maxPrice":"1000000.00000000","tickSize":"0.00000100"},)" +
         lot + R"({"filterType":"MARKET_LOT_SIZE","minQty":"0.00000000","maxQty":")" + marketMax +
         R"(","stepSize":"0.00000000"},)"
         R"({"filterType":"NOTIONAL","minNotional":")" + minNotional + R"(","applyMinToMarket":true,)"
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
  std::string ethBtcStep = "0.00010000";
  std::string ethBtcMinNotional = "0.00000100";
  std::string balances = R"({"USDC":"100","BTC":"0.001","ETH":"0.01"})";
  std::string simulation = "false";
  std::string env;     // more .env lines
  std::string faults;  // the local exchange's fault switches, set once the bot listens
  int fillers = 0;     // symbols F0001USDC ... that take part in no triangle
};

class LiveTriangleE2E : public ::testing::Test {
 protected:
  // Starts the local exchange over the three symbols (not yet profitable) and the bot in
  // triangle mode, and waits until the bot listens to ETHUSDC.
  void Start(const Market& m) {
    Launch(m);
    ASSERT_TRUE(ex_->WaitForStream("ethusdc@bookTicker", e2e::Deadline(60s)))
        << e2e::ReadFile(log()) << bot_->Stderr();
    if (!m.faults.empty()) {
      ASSERT_TRUE(ex_->SetFaults(m.faults)) << m.faults;
    }
  }

  // The same without waiting for the bot.
  void Launch(const Market& m) {
    std::string fillerInfo, fillerTickers;
    for (int i = 1; i <= m.fillers; ++i) {
      char base[16];
      std::snprintf(base, sizeof base, "F%04d", i);
      fillerInfo += "," + SymbolInfo(base, "USDC", "0.01000000", "9000.00000000");
      fillerTickers += "," + Ticker(std::string(base) + "USDC", "1.0", "1.1");
    }
    e2e::WriteFile(dir_ / "exchangeinfo.json",
                   R"({"timezone":"UTC","serverTime":1,"rateLimits":[],"exchangeFilters":[],"symbols":[)" +
                       SymbolInfo("BTC", "USDC", "0.00001000", m.btcMarketMax) + "," +
                       SymbolInfo("ETH", "BTC", m.ethBtcStep, "9000.00000000", m.ethBtcMinNotional) + "," +
                       SymbolInfo("ETH", "USDC", "0.00010000", m.ethUsdcMarketMax) + fillerInfo + "]}");
    // ETHUSDC at BTCUSDC times ETHBTC: no cycle pays.
    e2e::WriteFile(dir_ / "bookticker.json", "[" + Ticker("BTCUSDC", "64990", "65000") + "," +
                                                 Ticker("ETHBTC", "0.0299", "0.03") + "," +
                                                 Ticker("ETHUSDC", "1949", "1950") + fillerTickers + "]");
    ex_.emplace(std::vector<std::string>{"--api-key", "live-key", "--api-secret", "live-secret", "--exchange-info",
                                         dir_ / "exchangeinfo.json", "--book-ticker", dir_ / "bookticker.json"});
    ASSERT_TRUE(ex_->SetBalances(m.balances));

    e2e::WriteFile(dir_ / ".env", "BINANCE_API_KEY=live-key\nBINANCE_SECRET_KEY=live-secret\n"
                                  "BINANCE_API_URL=" + ex_->url() + "\nBINANCE_STREAM_URL=" + ex_->ws_url() +
                                  "\nTRADING_MODE=triangle\n" +
                                  (m.simulation.empty() ? std::string() : "SIMULATION_MODE=" + m.simulation + "\n") +
                                  "WD_ENABLED=true\nORDER_USDC_AMOUNT=5\nSIMULATION_USDC_AMOUNT=5\n"
                                  "BINANCE_FEE_RATE=0.001\nBASE_ASSETS=USDC,BTC\n" + m.env);
    StartBot();
  }

  // The bot, in the directory holding .env (again after a stop or a kill).
  void StartBot() {
    bot_.emplace(VELMORA_BIN, std::vector<std::string>{}, dir_.path(),
                 std::map<std::string, std::string>{{"VELMORA_ROOT", dir_.path()}});
  }

  // No order was sent twice and nothing is left open in the state file.
  void ExpectNothingOpen() {
    EXPECT_TRUE(ex_->ClientOrderIdsSentTwice().empty()) << ex_->Orders();
    const std::string state = e2e::ReadFile(dir_ / "log/state.json");
    EXPECT_NE(state.find(R"("unknown_orders":[])"), std::string::npos) << state;
    EXPECT_NE(state.find(R"("stranded":[])"), std::string::npos) << state;
  }

  // Prices ETHUSDC so that 5 USDC -> 0.00007 BTC -> 0.0023 ETH -> about 5.5 USDC.
  void OpenTriangle(const std::string& bid = "2400") {
    ASSERT_TRUE(ex_->PushTickers("[" + Ticker("ETHUSDC", bid, "2401") + "]"));
  }

  std::string log() const { return dir_ / "log/velmora.log"; }
  std::string journal() const { return dir_ / "log/simulated-trades.log"; }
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

  // 5 / 65000 = 0.0000769.. cut to 0.00007 (never 7e-05); the 0.00006993 BTC that arrived
  // (less the 0.1 % commission) buy 0.002331 ETH, cut to 0.0023; the 0.0022977 ETH that
  // arrived are sold, cut to 0.0022.
  EXPECT_EQ(OrderList(ex_->Orders()), (std::vector<std::string>{"BTCUSDC BUY MARKET 0.00007 FILLED",
                                                                "ETHBTC BUY MARKET 0.0023 FILLED",
                                                                "ETHUSDC SELL MARKET 0.0022 FILLED"}))
      << ex_->Orders();
  std::string text = e2e::ReadFile(log());
  EXPECT_EQ(e2e::Count(text, "Triangle " + kForward + " executed!"), 1) << text;
  // Locked once (for 10 seconds: on a slow machine the unlock may already follow).
  EXPECT_EQ(e2e::Count(text, "Triangle " + kForward + " has been LOCKED"), 1) << text;

  // The balance line shows the exchange's USDC text; USDC is back where it started, and more.
  std::smatch usdc;
  std::string balances = ex_->Balances();
  ASSERT_TRUE(std::regex_search(balances, usdc, std::regex(R"re("USDC":"([0-9.]+)")re"))) << balances;
  EXPECT_NE(text.find("The account has " + usdc[1].str() + " USDC"), std::string::npos) << text << balances;
  EXPECT_GT(std::stod(usdc[1].str()), 100.0);
  Stop();
}

// A leg above the symbol's MARKET_LOT_SIZE maximum is priced as the exchange would answer it:
// refused, so the cycle is never executable and no order goes out, neither the first leg nor
// one that would have to be reversed.
TEST_F(LiveTriangleE2E, LegsAboveMarketLotSizeAreNeverTraded) {
  struct Case {
    const char* name;
    Market market;
  };
  Market firstLeg;
  firstLeg.btcMarketMax = "0.00005000";  // 5 USDC buy 0.00007 BTC
  Market thirdLeg;
  thirdLeg.ethUsdcMarketMax = "0.00100000";  // C would sell 0.0022 ETH
  for (const Case& c : {Case{"first leg", firstLeg}, Case{"third leg", thirdLeg}}) {
    SCOPED_TRACE(c.name);
    Market m = c.market;
    m.env = "VERBOSE_LOGGING=true\n";
    Start(m);
    OpenTriangle();
    ASSERT_TRUE(WaitLog("not executable at 5 USDC")) << e2e::ReadFile(log());
    Stop();
    EXPECT_EQ(ex_->Orders(), "[]");
    std::string text = e2e::ReadFile(log());
    EXPECT_EQ(e2e::Count(text, "Arbitrage found!"), 0) << text;
    EXPECT_EQ(e2e::Count(text, "\"level\":\"error\""), 0) << text;
    bot_.reset();
    ex_.reset();
    std::filesystem::remove_all(dir_ / "log");
  }
}

// What a live triangle really did, told honestly: the journal's realised profit is the
// account's USDC change to the last digit (commission charged in the coin received), the
// coins the cuts left behind are recorded per asset, and the status page's figures carry it.
TEST_F(LiveTriangleE2E, RealisedProfitIsTheAccountsUsdcChange) {
  Market m;
  m.balances = R"({"USDC":"100"})";
  m.env = "STATUS_ADDR=127.0.0.1:0\n";
  Start(m);
  OpenTriangle();
  ASSERT_TRUE(WaitLog("The account has")) << e2e::ReadFile(log());
  ASSERT_TRUE(e2e::WaitForFileContains(journal(), "realised_profit", e2e::Deadline(30s))) << e2e::ReadFile(log());

  std::smatch usdc, realised, leftover;
  const std::string balances = ex_->Balances();
  ASSERT_TRUE(std::regex_search(balances, usdc, std::regex(R"re("USDC":"([0-9.]+)")re"))) << balances;
  const std::string record = e2e::ReadFile(journal());
  ASSERT_TRUE(std::regex_search(record, realised, std::regex(R"re("realised_profit":"([-0-9.]+)")re"))) << record;
  // Exact decimal texts: 100 + realised == the balance, compared in units of 1e-8.
  auto units = [](const std::string& t) {
    const size_t dot = t.find('.');
    std::string whole = t.substr(0, dot), frac = dot == std::string::npos ? "" : t.substr(dot + 1);
    frac.resize(8, '0');
    const bool neg = !whole.empty() && whole[0] == '-';
    const int64_t v = std::stoll(neg ? whole.substr(1) : whole) * 100000000 + std::stoll(frac);
    return neg ? -v : v;
  };
  EXPECT_EQ(units(usdc[1].str()) - units("100"), units(realised[1].str())) << record << balances;
  EXPECT_GT(units(realised[1].str()), 0);
  // Three legs with their commissions, and what the cuts left of BTC and ETH.
  EXPECT_EQ(e2e::Count(record, "\"commission_asset\":"), 3) << record;
  ASSERT_TRUE(std::regex_search(record, leftover, std::regex(R"re("leftover":\{([^}]*)\})re"))) << record;
  EXPECT_NE(leftover[1].str().find("\"BTC\":"), std::string::npos) << record;
  EXPECT_NE(leftover[1].str().find("\"ETH\":"), std::string::npos) << record;
  // The log says the same figure.
  EXPECT_TRUE(WaitLog("Triangle " + kForward + " realised " + realised[1].str() + " USDC")) << e2e::ReadFile(log());
  Stop();
}

// Settings that decide whether real money is traded are never guessed: an unclear
// SIMULATION_MODE or an amount of 0 or less stops the bot before any order (exit 1, the key
// named on standard error); SIMULATION_MODE=True simulates.
TEST_F(LiveTriangleE2E, SettingsThatMustNotTradeLive) {
  struct Case {
    std::string env;
    int exitStatus;  // -1: runs (simulation)
    std::string said;
  };
  const Case cases[] = {
      {"SIMULATION_MODE=yes\n", 1, "SIMULATION_MODE is \\\"yes\\\": it must be true or false"},
      {"SIMULATION_MODE=1\n", 1, "SIMULATION_MODE is \\\"1\\\""},
      {"ORDER_USDC_AMOUNT=0\n", 1, "ORDER_USDC_AMOUNT is \\\"0\\\": a money amount must be a finite number above 0"},
      {"ORDER_USDC_AMOUNT=-5\n", 1, "ORDER_USDC_AMOUNT is \\\"-5\\\""},
      {"SIMULATION_MODE=True\n", -1, "Would execute triangle if in LIVE mode."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env);
    Market m;
    m.simulation = "";  // the case's own line decides
    m.env = c.env;
    if (c.exitStatus < 0) {
      Start(m);
      OpenTriangle();
      EXPECT_TRUE(WaitLog(c.said)) << e2e::ReadFile(log());
      Stop();
    } else {
      Launch(m);
      EXPECT_EQ(bot_->Wait(e2e::Deadline(60s)), c.exitStatus) << bot_->Stderr();
      EXPECT_NE(bot_->Stderr().find(c.said), std::string::npos) << bot_->Stderr();
    }
    EXPECT_EQ(ex_->Orders(), "[]");
    bot_.reset();
    ex_.reset();
    std::filesystem::remove_all(dir_ / "log");
  }
}

// Live mode as a cautious user tries it: an account that holds only USDC, the commission
// charged in the coin received. Each row once lost or stranded coins.
TEST_F(LiveTriangleE2E, MoneySafety) {
  struct Case {
    std::string name;
    Market market;
    std::vector<std::string> orders;  // after several profitable updates
    std::vector<std::string> logged;  // texts the log must hold
  };
  Market usdcOnly;
  usdcOnly.balances = R"({"USDC":"100"})";
  usdcOnly.env = "VERBOSE_LOGGING=true\n";  // every stored update is logged
  Market legBRefused = usdcOnly;  // the exchange refuses B for a reason the bot cannot see
  legBRefused.faults = R"({"refuse-orders":{"ETHBTC":-1013}})";
  Market noLotSize = usdcOnly;
  noLotSize.ethBtcStep = "";
  const Case cases[] = {
      // Each leg spends what the last one delivered: nothing is refused for lack of balance.
      {"commission in the coin", usdcOnly,
       {"BTCUSDC BUY MARKET 0.00007 FILLED", "ETHBTC BUY MARKET 0.0023 FILLED", "ETHUSDC SELL MARKET 0.0022 FILLED"},
       {"Triangle " + kForward + " executed!"}},
      // A refused leg reverses the one before it, names itself, and the triangle rests: it is
      // not bought again on every later update.
      {"leg B refused", legBRefused,
       {"BTCUSDC BUY MARKET 0.00007 FILLED", "ETHBTC BUY MARKET 0.0023 -1013", "BTCUSDC SELL MARKET 0.00006 FILLED"},
       {"triangle " + kForward + ": leg B ETHBTC BUY 0.0023 failed: POST /api/v3/order: code=-1013",
        "Triangle " + kForward + " has been"}},
      // Orders through a symbol without LOT_SIZE could not be sized: none is sent.
      {"no LOT_SIZE", noLotSize, {}, {"Symbol ETHBTC has no LOT_SIZE filter"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.market);
    for (const char* bid : {"2400", "2399", "2398", "2397"}) {
      OpenTriangle(bid);
      if (c.orders.empty()) continue;
      EXPECT_TRUE(e2e::WaitUntil([&] { return OrderList(ex_->Orders()).size() >= c.orders.size(); },
                                 e2e::Deadline(20s)))
          << ex_->Orders() << e2e::ReadFile(log());
    }
    // The last update was taken (and, the triangle resting, not traded).
    EXPECT_TRUE(WaitLog("Updated ETHUSDC: Ask=2401.00000000, Bid=2397.00000000")) << e2e::ReadFile(log());
    for (const auto& text : c.logged) {
      bool startup = text.rfind("Error parsing", 0) == 0;  // written before logging is set up
      EXPECT_TRUE(startup ? e2e::WaitUntil([&] { return bot_->Stderr().find(text) != std::string::npos; },
                                           e2e::Deadline(30s))
                          : WaitLog(text))
          << text << "\n" << e2e::ReadFile(log());
    }
    Stop();
    EXPECT_EQ(OrderList(ex_->Orders()), c.orders) << ex_->Orders();
    std::string text = e2e::ReadFile(log());
    EXPECT_EQ(e2e::Count(text, "-2010"), 0) << text;  // never refused for lack of balance
    EXPECT_LE(e2e::Count(text, "has no LOT_SIZE filter"), 1);
    bot_.reset();
    ex_.reset();
    std::filesystem::remove_all(dir_ / "log");
  }
}

// The client order ids the log names in its "No answer to order <id>; looking it up" lines.
std::vector<std::string> LookedUpIds(const std::string& text) {
  std::vector<std::string> out;
  std::regex line(R"re(No answer to order ([A-Za-z0-9_-]+); looking it up)re");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1].str());
  return out;
}

// Answers lost after the exchange applied the order, and a server clock that drifted while
// the bot ran. The bot looks a lost order up by its client order id and carries on with what
// really happened; a request refused for its timestamp is signed again on the exchange's
// time. No order is ever sent twice, and nothing bought is left without the bot knowing.
TEST_F(LiveTriangleE2E, LostAnswersAndClockSkew) {
  struct Case {
    std::string name;
    Market market;
    std::string faults;                  // switched on once the bot listens
    std::vector<std::string> orders;     // as the exchange recorded them
    std::string faultOfFirst;            // the switch that spoiled leg A's answer
    std::vector<std::string> logged;
  };
  Market usdcOnly;
  usdcOnly.balances = R"({"USDC":"100"})";
  Market legBRefused = usdcOnly;  // the exchange refuses B for a reason the bot cannot see
  legBRefused.faults = R"({"refuse-orders":{"ETHBTC":-1013}})";
  const std::vector<std::string> threeFilled{"BTCUSDC BUY MARKET 0.00007 FILLED", "ETHBTC BUY MARKET 0.0023 FILLED",
                                             "ETHUSDC SELL MARKET 0.0022 FILLED"};
  const std::string executed = "Triangle " + kForward + " executed!";
  const Case cases[] = {
      // Leg A is filled, the answer is a 503 -1007: the lookup finds it filled, B and C follow.
      {"A answered 503", usdcOnly, R"({"order-fault":"503","order-fault-count":1})", threeFilled, "503",
       {executed, "code=-1007"}},
      // The same when the connection is reset after the order was applied ...
      {"A reset", usdcOnly, R"({"order-fault":"reset","order-fault-count":1})", threeFilled, "reset", {executed}},
      // ... or the 200 answer is cut in the middle.
      {"A truncated", usdcOnly, R"({"order-fault":"truncate","order-fault-count":1})", threeFilled, "truncate",
       {executed}},
      // Leg A's answer is lost and leg B is refused: A, found filled by the lookup, is sold
      // back (what arrived less the fee, cut to the step); nothing stays unaccounted for.
      {"A answered 503, B refused", legBRefused, R"({"order-fault":"503","order-fault-count":1})",
       {"BTCUSDC BUY MARKET 0.00007 FILLED", "ETHBTC BUY MARKET 0.0023 -1013", "BTCUSDC SELL MARKET 0.00006 FILLED"},
       "503",
       {"triangle " + kForward + ": leg B ETHBTC BUY 0.0023 failed: POST /api/v3/order: code=-1013",
        "Triangle " + kForward + " has been"}},
      // The server's clock falls 10 s behind: leg A is refused with -1021, the bot reads the
      // exchange's time again and sends it once more, and the triangle completes.
      {"server clock 10 s behind", usdcOnly, R"({"clock-skew-ms":-10000})", threeFilled, "none",
       {executed, "ms behind ours; signed requests carry the exchange's time"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.market);
    ASSERT_TRUE(WaitLog("Looking for arbitrage opportunities...")) << e2e::ReadFile(log());
    ASSERT_TRUE(ex_->SetFaults(c.faults)) << c.faults;
    OpenTriangle();
    ASSERT_TRUE(e2e::WaitUntil([&] { return OrderList(ex_->Orders()).size() >= c.orders.size(); },
                               e2e::Deadline(40s)))
        << ex_->Orders() << e2e::ReadFile(log());
    for (const auto& text : c.logged) EXPECT_TRUE(WaitLog(text)) << text << "\n" << e2e::ReadFile(log());
    Stop();

    EXPECT_EQ(OrderList(ex_->Orders()), c.orders) << ex_->Orders();
    std::vector<e2e::LocalExchange::RecordedOrder> recorded = ex_->OrderRecords();
    ASSERT_FALSE(recorded.empty());
    EXPECT_EQ(recorded[0].fault, c.faultOfFirst);
    EXPECT_TRUE(ex_->ClientOrderIdsSentTwice().empty()) << ex_->Orders();
    std::string text = e2e::ReadFile(log());
    // The order looked up is the one whose answer was lost, and only that one.
    if (c.faultOfFirst != "none") {
      EXPECT_EQ(LookedUpIds(text), std::vector<std::string>{recorded[0].clientOrderId}) << text;
    } else {
      EXPECT_TRUE(LookedUpIds(text).empty()) << text;
    }
    // Nothing was left with an unknown outcome or stranded.
    EXPECT_EQ(e2e::Count(text, "Outcome of order"), 0) << text;
    EXPECT_EQ(e2e::Count(text, "stranded"), 0) << text;
    EXPECT_EQ(e2e::Count(text, "-2010"), 0) << text;
    bot_.reset();
    ex_.reset();
    std::filesystem::remove_all(dir_ / "log");
  }
}

// After an HTTP 429 with a Retry-After the bot sends nothing to the exchange for that long:
// an opportunity found meanwhile is held back in the client, never sent. Later orders go out
// as usual. The limit lasts 8 s, which leaves a slow machine time to show the hold and is
// still over before the forward triangle's 10 s rest, which began after the 429.
TEST_F(LiveTriangleE2E, RateLimitHoldsRequestsForRetryAfter) {
  constexpr int64_t kRetryAfterS = 8;
  Market m;
  m.balances = R"({"USDC":"100"})";
  Start(m);
  ASSERT_TRUE(WaitLog("Looking for arbitrage opportunities...")) << e2e::ReadFile(log());
  // The exchange counts Retry-After down from when the limit is set.
  const auto limited = e2e::Clock::now();
  ASSERT_TRUE(ex_->SetFaults(R"({"rate-limit":429,"rate-limit-path":"/api/v3/order","retry-after":)" +
                             std::to_string(kRetryAfterS) + "}"));
  OpenTriangle();
  ASSERT_TRUE(WaitLog("failed: POST /api/v3/order: code=-1003")) << e2e::ReadFile(log());
  const std::string holdLine = "rate limit was reached (HTTP 429): none is sent for ";
  ASSERT_TRUE(WaitLog(holdLine)) << e2e::ReadFile(log());
  {
    // The whole seconds the answer said were left: the limit less the seconds gone by then.
    const auto gone = std::chrono::ceil<std::chrono::seconds>(e2e::Clock::now() - limited).count();
    const std::string text = e2e::ReadFile(log());
    const long long holdMs = std::atoll(text.c_str() + text.find(holdLine) + holdLine.size());
    EXPECT_EQ(holdMs % 1000, 0) << holdMs;
    EXPECT_LE(holdMs, kRetryAfterS * 1000);
    EXPECT_GE(holdMs, (kRetryAfterS - gone) * 1000);
  }

  // Within the hold the reverse cycle pays (ETH bought at 1700 is worth 1943 USDC through
  // BTC): its first leg is held back in the bot; the exchange sees no second request.
  const double pushedAfterS = std::chrono::duration<double>(e2e::Clock::now() - limited).count();
  ASSERT_TRUE(ex_->PushTickers("[" + Ticker("ETHUSDC", "1699", "1700") + "]"));
  ASSERT_TRUE(WaitLog("not sent: request rate limit reached (HTTP 429)"))
      << "pushed " << pushedAfterS << " s after the limit was set\n" << e2e::ReadFile(log());
  std::vector<e2e::LocalExchange::RecordedOrder> recorded = ex_->OrderRecords();
  ASSERT_EQ(recorded.size(), 1u) << ex_->Orders();
  EXPECT_EQ(recorded[0].status, "HTTP 429");

  // Once the forward triangle has rested (10 s), the same opportunity trades: the hold is over.
  ASSERT_TRUE(e2e::WaitUntil(
      [&] { return e2e::Count(e2e::ReadFile(log()), "Triangle " + kForward + " has been") >= 2; },
      e2e::Deadline(20s)))
      << e2e::ReadFile(log());
  OpenTriangle();
  ASSERT_TRUE(WaitLog("Triangle " + kForward + " executed!")) << e2e::ReadFile(log()) << ex_->Orders();
  Stop();
  EXPECT_EQ(OrderList(ex_->Orders()),
            (std::vector<std::string>{"BTCUSDC BUY MARKET 0.00007 HTTP 429", "BTCUSDC BUY MARKET 0.00007 FILLED",
                                      "ETHBTC BUY MARKET 0.0023 FILLED", "ETHUSDC SELL MARKET 0.0022 FILLED"}))
      << ex_->Orders();
  EXPECT_TRUE(ex_->ClientOrderIdsSentTwice().empty()) << ex_->Orders();
}

// The stream connections as the local exchange lists them: the stream names of each.
std::vector<std::vector<std::string>> Connections(const std::string& streamsJson) {
  std::vector<std::vector<std::string>> out;
  std::regex connection(R"re("streams":\[([^\]]*)\])re"), name(R"re("([^"]+)")re");
  for (auto c = std::sregex_iterator(streamsJson.begin(), streamsJson.end(), connection); c != std::sregex_iterator();
       ++c) {
    const std::string list = (*c)[1].str();
    out.emplace_back();
    for (auto n = std::sregex_iterator(list.begin(), list.end(), name); n != std::sregex_iterator(); ++n)
      out.back().push_back((*n)[1].str());
  }
  return out;
}

// Orders have a connection of their own: while one stream connection's price snapshot is held
// back by the exchange after a reopen, a triangle on the other connections trades, all three
// legs, before that snapshot has arrived.
TEST_F(LiveTriangleE2E, TriangleTradesWhileASnapshotIsStillComing) {
  Market m;
  m.balances = R"({"USDC":"100"})";
  m.fillers = 451;  // 454 symbols: four connections, so at least one without a leg of the triangle
  Start(m);
  ASSERT_TRUE(WaitLog("Looking for arbitrage opportunities...", 60s)) << e2e::ReadFile(log());
  ASSERT_TRUE(e2e::WaitUntil([&] { return Connections(ex_->Streams()).size() == 4; }, e2e::Deadline(60s)))
      << ex_->Streams();
  std::string filler;
  for (const auto& names : Connections(ex_->Streams())) {
    bool leg = false;
    for (const auto& n : names) leg = leg || n.rfind("btcusdc@", 0) == 0 || n.rfind("ethbtc@", 0) == 0 ||
                                      n.rfind("ethusdc@", 0) == 0;
    if (!leg) filler = names.front().substr(0, names.front().find('@'));
  }
  ASSERT_FALSE(filler.empty()) << ex_->Streams();
  for (char& c : filler) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  // That connection drops; its snapshot after the reopen takes the exchange 20 s.
  ASSERT_TRUE(ex_->SetFaults(R"({"delay-path":{"/api/v3/ticker/bookTicker":20000},"drop-streams-after":1})"));
  ASSERT_TRUE(ex_->PushTickers("[" + Ticker(filler, "1.0", "1.2") + "]"));
  ASSERT_TRUE(WaitLog(" dropped: ")) << e2e::ReadFile(log());
  ASSERT_TRUE(ex_->SetFaults(R"({"drop-streams-after":0})"));
  ASSERT_TRUE(WaitLog(" reopened after: ")) << e2e::ReadFile(log());

  OpenTriangle();
  ASSERT_TRUE(WaitLog("Triangle " + kForward + " executed!")) << e2e::ReadFile(log());
  std::string text = e2e::ReadFile(log());
  EXPECT_EQ(text.find(" refreshed; trading on them resumed."), std::string::npos)
      << "the orders waited for the snapshot\n" << text;
  EXPECT_EQ(OrderList(ex_->Orders()), (std::vector<std::string>{"BTCUSDC BUY MARKET 0.00007 FILLED",
                                                                "ETHBTC BUY MARKET 0.0023 FILLED",
                                                                "ETHUSDC SELL MARKET 0.0022 FILLED"}))
      << ex_->Orders();
  // The snapshot does come, and the connection trades again.
  EXPECT_TRUE(WaitLog(" refreshed; trading on them resumed.", 60s)) << e2e::ReadFile(log());
}

// SIGHUP (the terminal closed) between two legs of a live triangle: the triangle is finished
// first, then the bot stops in order with its closing lines and status 0.
TEST_F(LiveTriangleE2E, HangUpBetweenLegsLetsTheTriangleFinish) {
  Market m;
  m.balances = R"({"USDC":"100"})";
  Start(m);
  ASSERT_TRUE(WaitLog("Looking for arbitrage opportunities...")) << e2e::ReadFile(log());
  // Each order is answered after a second and a half: the signal comes while leg A waits.
  ASSERT_TRUE(ex_->SetFaults(R"({"delay-path":{"/api/v3/order":1500}})"));
  OpenTriangle();
  ASSERT_TRUE(e2e::WaitUntil([&] { return !OrderList(ex_->Orders()).empty(); }, e2e::Deadline(30s)))
      << e2e::ReadFile(log());
  bot_->Signal(SIGHUP);
  EXPECT_EQ(bot_->Wait(e2e::Deadline(60s)), 0) << e2e::ReadFile(log());
  EXPECT_EQ(OrderList(ex_->Orders()), (std::vector<std::string>{"BTCUSDC BUY MARKET 0.00007 FILLED",
                                                                "ETHBTC BUY MARKET 0.0023 FILLED",
                                                                "ETHUSDC SELL MARKET 0.0022 FILLED"}))
      << ex_->Orders();
  std::string text = e2e::ReadFile(log());
  const size_t executed = text.find("Triangle " + kForward + " executed!");
  const size_t stopping = text.find("Received interrupt signal. Closing connections...");
  ASSERT_NE(executed, std::string::npos) << text;
  ASSERT_NE(stopping, std::string::npos) << text;
  EXPECT_LT(text.find("Bot is shutting down..."), text.find("See you next time!"));
  EXPECT_GT(text.find("Bot is shutting down..."), executed) << text;
  EXPECT_EQ(e2e::Count(text, "stranded"), 0) << text;
}

// A halt ends once its cause is known. Leg A is applied but its answer lost, and the look-ups
// fail for well over the order path's 30 s: the triangle ends, BTCUSDC is halted, and the
// recovery goes on looking it up in the background. Once the exchange answers, the BTC that leg
// A bought is sold back, the halt is lifted, and the next opportunity trades all three legs.
TEST_F(LiveTriangleE2E, LookupsFailingThenAnsweringLiftTheHalt) {
  Market m;
  m.balances = R"({"USDC":"100"})";
  Start(m);
  ASSERT_TRUE(WaitLog("Looking for arbitrage opportunities...")) << e2e::ReadFile(log());
  ASSERT_TRUE(ex_->SetFaults(
      R"({"order-fault":"reset","order-fault-count":1,"fail-path":{"GET /api/v3/order":503}})"));
  OpenTriangle();
  ASSERT_TRUE(WaitLog("is not traded until it is known", 90s)) << e2e::ReadFile(log());
  ASSERT_TRUE(e2e::WaitUntil([&] { return e2e::Count(e2e::ReadFile(log()), "still unknown; BTCUSDC stays halted") >= 2; },
                             e2e::Deadline(60s)))
      << e2e::ReadFile(log());
  ASSERT_TRUE(ex_->SetFaults(R"({"fail-path":{"GET /api/v3/order":0}})"));
  ASSERT_TRUE(WaitLog("was executed after all", 60s)) << e2e::ReadFile(log());
  ASSERT_TRUE(WaitLog("BTCUSDC is traded again", 60s)) << e2e::ReadFile(log());
  EXPECT_EQ(OrderList(ex_->Orders()),
            (std::vector<std::string>{"BTCUSDC BUY MARKET 0.00007 FILLED", "BTCUSDC SELL MARKET 0.00006 FILLED"}))
      << ex_->Orders();

  // Trading through BTCUSDC goes on: the next opportunity, once the triangle's rest is over,
  // executes.
  ASSERT_TRUE(WaitLog("Triangle " + kForward + " has been UNLOCKED", 60s)) << e2e::ReadFile(log());
  OpenTriangle("2399");
  ASSERT_TRUE(WaitLog("Triangle " + kForward + " executed!", 60s)) << e2e::ReadFile(log());
  EXPECT_EQ(OrderList(ex_->Orders()).size(), 5u) << ex_->Orders();
  Stop();
  ExpectNothingOpen();
}

// kill -9 between two legs: leg A filled, leg B was applied but its answer not yet read. The
// run leaves a flight note naming leg B and the BTC it spent; the next start looks leg B up,
// finds it executed, and sells the ETH it bought for USDC. Nothing stays unmanaged.
TEST_F(LiveTriangleE2E, KilledBetweenLegsTheNextStartTakesTheCoinsBack) {
  Market m;
  m.balances = R"({"USDC":"100"})";
  Start(m);
  ASSERT_TRUE(WaitLog("Looking for arbitrage opportunities...")) << e2e::ReadFile(log());
  ASSERT_TRUE(ex_->SetFaults(R"({"delay-path":{"/api/v3/order":5000}})"));
  OpenTriangle();
  ASSERT_TRUE(e2e::WaitUntil([&] { return OrderList(ex_->Orders()).size() >= 2; }, e2e::Deadline(60s)))
      << e2e::ReadFile(log());
  bot_->Signal(SIGKILL);
  ASSERT_EQ(bot_->Wait(e2e::Deadline(30s)), 128 + SIGKILL);

  // The next start, on prices where no cycle pays.
  ASSERT_TRUE(ex_->SetFaults(R"({"delay-path":{"/api/v3/order":0}})"));
  ASSERT_TRUE(ex_->PushTickers("[" + Ticker("ETHUSDC", "1949", "1950") + "]"));
  StartBot();
  ASSERT_TRUE(WaitLog("The earlier run stopped while sending order", 60s)) << e2e::ReadFile(log());
  ASSERT_TRUE(WaitLog("were sold back through ETHUSDC", 60s)) << e2e::ReadFile(log());
  EXPECT_EQ(OrderList(ex_->Orders()), (std::vector<std::string>{"BTCUSDC BUY MARKET 0.00007 FILLED",
                                                                "ETHBTC BUY MARKET 0.0023 FILLED",
                                                                "ETHUSDC SELL MARKET 0.0022 FILLED"}))
      << ex_->Orders();
  ASSERT_TRUE(e2e::WaitUntil(
      [&] { return e2e::Count(e2e::ReadFile(log()), "Looking for arbitrage opportunities...") >= 2; },
      e2e::Deadline(60s)));
  Stop();
  ExpectNothingOpen();
}

// SIMULATION_MODE is true or false in any letter case; without it the bot trades live and
// says so.
TEST_F(LiveTriangleE2E, SimulationModeInAnyLetterCase) {
  struct Case {
    std::string value;  // empty: not in .env
    std::string banner;
    std::string warning;
  };
  for (const Case& c : {Case{"true", "SIMULATION", ""}, Case{"TRUE", "SIMULATION", ""},
                        Case{"False", "LIVE TRADING", ""}, Case{"", "LIVE TRADING", "SIMULATION_MODE is not set"}}) {
    SCOPED_TRACE(c.value);
    Market m;
    m.simulation = c.value;
    m.balances = R"({"USDC":"0"})";  // a live order here would be refused, never filled
    Start(m);
    ASSERT_TRUE(WaitLog("MODE: ")) << e2e::ReadFile(log());
    EXPECT_NE(e2e::ReadFile(log()).find("MODE: " + c.banner), std::string::npos);
    if (!c.warning.empty()) {
      EXPECT_TRUE(WaitLog(c.warning)) << e2e::ReadFile(log());
    }
    if (c.banner == "SIMULATION") {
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
