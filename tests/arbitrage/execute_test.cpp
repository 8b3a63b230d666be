// Live triangle execution against a loopback stand-in for the exchange: the orders it
// receives, in order, with their quantities; the lot-size checks and the rollback.
#include "arbitrage/execute.h"
#include "arbitrage/flight.h"
#include "arbitrage/recovery.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "arbitrage/order.h"
#include "arbitrage/timers.h"
#include "arbitrage/triangle.h"
#include "client/client.h"
#include "client/stand_ins.h"
#include "triangle_fixture.h"

namespace arbitrage {
namespace {

namespace http = standin::http;

std::map<std::string, std::string> formParams(std::string_view s) {
  std::map<std::string, std::string> out;
  while (!s.empty()) {
    auto amp = s.find('&');
    auto item = s.substr(0, amp);
    auto eq = item.find('=');
    out[std::string(item.substr(0, eq))] = eq == std::string_view::npos ? "" : std::string(item.substr(eq + 1));
    s = amp == std::string_view::npos ? std::string_view() : s.substr(amp + 1);
  }
  return out;
}

struct Order {
  std::string symbol, side, quantity;
  bool operator==(const Order&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Order& o) {
  return os << o.symbol << " " << o.side << " " << o.quantity;
}

// Fills every MARKET order with the executed and quote amounts scripted for its symbol
// and side; refuses orders of symbols listed in refuse with -2010. Orders listed in lost
// are filled but answered 503 -1007; those in dropped are answered so without being filled;
// lookups (GET /api/v3/order) find filled orders by client order id (-2013 otherwise), or
// answer 503 for the symbols in blind.
class FakeExchange {
 public:
  struct Fill {
    std::string executed, quote;
    std::string commission = "0", commissionAsset = "BNB";
  };
  std::map<std::string, Fill> fills;  // key: SYMBOL/SIDE
  std::set<std::string> refuse;       // SYMBOL/SIDE
  std::set<std::string> lost, dropped;  // SYMBOL/SIDE
  std::set<std::string> blind;          // SYMBOL
  std::function<void()> onOrder;        // called as each order arrives, before it is answered
  std::string account = R"({"balances":[{"asset":"BTC","free":"0.1","locked":"0"},)"
                        R"({"asset":"USDC","free":"123.45000000","locked":"0.00000000"}]})";
  unsigned accountStatus = 200;

  std::vector<Order> Orders() {
    std::lock_guard g(mu_);
    return orders_;
  }
  std::string Address() const { return server_.Address(); }

 private:
  standin::Reply handle(const http::request<http::string_body>& req) {
    std::string target(req.target());
    std::string path = target.substr(0, target.find('?'));
    if (path == "/api/v3/account") return {accountStatus, account};
    if (path != "/api/v3/order") return {404, R"({"code":-1,"msg":"not found"})"};
    const std::string unknown = R"({"code":-1007,"msg":"Timeout waiting for response from backend server."})";
    if (req.method() == http::verb::get) {
      auto q = formParams(target.substr(target.find('?') + 1));
      std::lock_guard g(mu_);
      if (blind.count(q["symbol"])) return {503, unknown};
      auto it = filled_.find(q["origClientOrderId"]);
      if (it == filled_.end()) return {400, R"({"code":-2013,"msg":"Order does not exist."})"};
      return {200, it->second};
    }
    auto p = formParams(req.body());
    std::string key = p["symbol"] + "/" + p["side"];
    if (onOrder) onOrder();
    {
      std::lock_guard g(mu_);
      orders_.push_back({p["symbol"], p["side"], p["quantity"]});
      clientIds_.push_back(p["newClientOrderId"]);
    }
    if (p["type"] != "MARKET") return {400, R"({"code":-1116,"msg":"Invalid orderType."})"};
    if (dropped.count(key)) return {503, unknown};
    if (refuse.count(key) || !fills.count(key))
      return {400, R"({"code":-2010,"msg":"Account has insufficient balance for requested action."})"};
    const Fill& f = fills[key];
    std::string common = R"("symbol":")" + p["symbol"] + R"(","orderId":1,"orderListId":-1,"clientOrderId":")" +
                         p["newClientOrderId"] + R"(","price":"0","origQty":")" + p["quantity"] +
                         R"(","executedQty":")" + f.executed + R"(","cummulativeQuoteQty":")" + f.quote +
                         R"(","status":"FILLED","timeInForce":"GTC","type":"MARKET","side":")" + p["side"] + R"(")";
    {
      std::lock_guard g(mu_);
      filled_[p["newClientOrderId"]] = "{" + common + R"(,"time":1,"updateTime":1,"isWorking":true})";
    }
    if (lost.count(key)) return {503, unknown};
    return {200, "{" + common + R"(,"transactTime":1,"workingTime":1,"selfTradePreventionMode":"NONE",)"
                 R"("fills":[{"price":"1","qty":")" + f.executed + R"(","commission":")" + f.commission +
                 R"(","commissionAsset":")" + f.commissionAsset + R"(","tradeId":1}]})"};
  }

 public:
  // The client order id of each order received, in order.
  std::vector<std::string> ClientIds() {
    std::lock_guard g(mu_);
    return clientIds_;
  }

 private:
  std::map<std::string, std::string> filled_;  // client order id -> the lookup's answer
  std::vector<std::string> clientIds_;
  std::mutex mu_;
  std::vector<Order> orders_;
  standin::HttpServer server_{[this](const auto& req) { return handle(req); }};
};

// The log line as it appears inside a JSON log entry (escape bytes are \u001b there).
std::string inJSON(std::string_view text) {
  std::string out;
  for (char ch : text) {
    if (ch == '\x1b') out += "\\u001b";
    else out += ch;
  }
  return out;
}

// The worked-example market in live mode with a client pointed at the fake exchange.
// Cooldowns run on a clock the test moves (cool), so that one is still on when a test
// looks, however long the orders took.
struct Live {
  std::shared_ptr<TimerService> timers = NewManualTimers(TimerService::Nanos(0));
  trifix::LogCapture logs;
  FakeExchange ex;
  trifix::Market m;
  Live() {
    m.ob->Config.GeneralConfig->SimulationMode = false;
    m.ob->Client = std::make_shared<client::Client>("key", "secret", ex.Address());
    m.engine->Client = m.ob->Client;
    for (auto key : {"BTCUSDC", "ETHBTC", "ETHUSDC"}) {
      m.ob->Find(key)->Filter.LotSize.StepSize = "0.00001000";
      m.ob->Find(key)->PrepareRules();
    }
    m.forward->CooldownLength = std::chrono::milliseconds(30);
    m.forward->timers = timers.get();
    m.engine->OrderLookup = LookupTiming{std::chrono::milliseconds(300), std::chrono::milliseconds(2),
                                     std::chrono::milliseconds(20), std::chrono::milliseconds(60)};
    // A: 100 USDC buy 0.002 BTC; B: 0.002 BTC buy 0.04 ETH (less the fee); C: sell that ETH.
    ex.fills["BTCUSDC/BUY"] = {"0.00200000", "100.00000000"};
    ex.fills["ETHBTC/BUY"] = {"0.03996000", "0.00199800"};
    ex.fills["ETHUSDC/SELL"] = {"0.03996000", "103.89600000"};
  }
  Symbol& sym(const std::string& key) { return *m.ob->Find(key); }
  size_t logged(std::string_view text) { return logs.capture->Count(inJSON(text)); }
  // A triangle over the market's symbols on this clock.
  std::shared_ptr<Triangle> make(const std::string& a, const std::string& da, const std::string& b,
                                 const std::string& db, const std::string& c, const std::string& dc) {
    auto t = m.Make(a, da, b, db, c, dc);
    t->CooldownLength = std::chrono::milliseconds(30);
    t->timers = timers.get();
    return t;
  }
  // Moves the clock past t's cooldown: it ends.
  void cool(Triangle& t) {
    timers->AdvanceTo(timers->Now() + t.CooldownLength);
    EXPECT_FALSE(t.OnCooldown.load());
  }
};

TEST(LiveExecution, CompletedTriangleSendsThreeOrdersCarriesAmountsAndCoolsDown) {
  Live t;
  auto [onCooldown, err] = t.m.forward->Execute(*t.m.engine, 100);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_FALSE(onCooldown);
  // B spends A's executed BTC at the ask 0.05; C sells B's executed ETH (B's quote BTC is
  // not C's base ETH, so the executed quantity is carried).
  EXPECT_EQ(t.ex.Orders(), (std::vector<Order>{{"BTCUSDC", "BUY", "0.002"},
                                               {"ETHBTC", "BUY", "0.04"},
                                               {"ETHUSDC", "SELL", "0.03996"}}));
  EXPECT_TRUE(t.m.forward->OnCooldown.load());
  EXPECT_EQ(t.logged("BUYing 0.002 \x1b[36mBTC\x1b[39m for 100 \x1b[36mUSDC\x1b[39m - price: 50000"), 1u);
  EXPECT_EQ(t.logged(R"("symbol":"BTCUSDC","quoteQty":100,"baseQty":0.002,"price":"50000")"), 1u);
  EXPECT_EQ(t.logged("SELLing 0.03996 \x1b[36mETH\x1b[39m for 103.896 \x1b[36mUSDC\x1b[39m - price: 2600"), 1u);
  EXPECT_EQ(t.logged("\x1b[32mTriangle [BTCUSDC -> ETHBTC -> ETHUSDC] executed!\x1b[39m"), 1u);
  EXPECT_EQ(t.logged("\x1b[34mThe account has 123.45000000 USDC\x1b[39m"), 1u);
}

TEST(LiveExecution, QuoteProceedsOfTheSecondLegAreCarriedWhenTheyAreTheThirdLegsBase) {
  Live t;
  // ETH bought with USDC, sold for BTC, BTC sold for USDC: B's quote (BTC) is C's base.
  auto tri = t.make("ETHUSDC", "BUY", "ETHBTC", "SELL", "BTCUSDC", "SELL");
  t.ex.fills["ETHUSDC/BUY"] = {"0.03840000", "99.84000000"};
  t.ex.fills["ETHBTC/SELL"] = {"0.03840000", "0.00191616"};
  t.ex.fills["BTCUSDC/SELL"] = {"0.00191000", "95.48090000"};
  auto [onCooldown, err] = tri->Execute(*t.m.engine, 100);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(t.ex.Orders(), (std::vector<Order>{{"ETHUSDC", "BUY", "0.03844"},
                                               {"ETHBTC", "SELL", "0.0384"},
                                               {"BTCUSDC", "SELL", "0.00191"}}));
  EXPECT_TRUE(tri->OnCooldown.load());
  t.cool(*tri);
}

TEST(LiveExecution, QuantitiesAreCutToTheStepAndNeverWrittenWithAnExponent) {
  Live t;
  auto& btc = t.sym("BTCUSDC");
  struct Case {
    std::string step, direction;
    double amount;
    std::string sent;
  };
  for (const Case& c : {Case{"0.00001000", "BUY", 15, "0.0003"},
                        Case{"0.00001000", "BUY", 14.99, "0.00029"},       // 0.0002998 cut to 0.00029
                        Case{"0.00000001", "SELL", 0.0000123456, "0.00001234"},
                        Case{"0.00001000", "SELL", 0.00001, "0.00001"},
                        Case{"", "SELL", 0.00012, "0.00012"}}) {
    btc.Filter.LotSize.StepSize = c.step;
    t.ex.fills["BTCUSDC/" + c.direction] = {"1", "1"};
    size_t before = t.ex.Orders().size();
    Path p(btc.Pair, c.direction);
    auto [resp, err] = p.Execute(*t.m.engine->Client, btc, c.amount);
    ASSERT_FALSE(err) << err.Text();
    ASSERT_EQ(t.ex.Orders().size(), before + 1);
    EXPECT_EQ(t.ex.Orders().back().quantity, c.sent) << c.amount;
  }
}

TEST(LiveExecution, PathWithoutTickerOrWithBadPriceFailsBeforeAnyOrder) {
  Live t;
  auto fresh = trifix::AddSymbol(*t.m.ob, "XRP", "USDC");  // never priced
  Path p(fresh->Pair, "BUY");
  auto [r1, err1] = p.Execute(*t.m.engine->Client, *fresh, 10);
  EXPECT_EQ(err1.Text(), "no book ticker data available for symbol XRPUSDC");
  trifix::SetTicker(*t.m.ob, "XRPUSDC", "0", "0");
  auto [r2, err2] = p.Execute(*t.m.engine->Client, *fresh, 10);  // division by a zero ask
  EXPECT_TRUE(err2);
  EXPECT_TRUE(t.ex.Orders().empty());
}

TEST(LiveExecution, MarketLotSizeCheck) {
  Live t;
  auto& btc = t.sym("BTCUSDC");  // ask 50000, bid 49990
  struct Case {
    std::string maxQty, direction;
    double amount;
    bool fits;
    std::string error;
  };
  for (const Case& c : {
           Case{"", "BUY", 1e12, true, ""},
           Case{"0.00200000", "BUY", 100, true, ""},  // exactly the maximum
           Case{"0.00190000", "BUY", 100, false, "quantity 0.002 is larger than MARKET_LOT_SIZE maxQuantity 0.0019"},
           Case{"5.00000000", "SELL", 5, true, ""},
           Case{"4.99", "SELL", 5.5, false, "quantity 5.5 is larger than MARKET_LOT_SIZE maxQuantity 4.99"},
           Case{"x", "SELL", 1, false, "?"},
       }) {
    btc.Filter.MarketLotSize.MaxQty = c.maxQty;
    auto [fits, err] = checkMarketLotSize(btc, Path(btc.Pair, c.direction), c.amount);
    EXPECT_EQ(fits, c.fits) << c.maxQty << " " << c.amount;
    if (c.error == "?") EXPECT_TRUE(err);
    else EXPECT_EQ(err.Text(), c.error);
  }
  // A buying leg whose symbol has no ticker passes.
  auto fresh = trifix::AddSymbol(*t.m.ob, "XRP", "USDC");
  fresh->Filter.MarketLotSize.MaxQty = "0.00000001";
  EXPECT_TRUE(checkMarketLotSize(*fresh, Path(fresh->Pair, "BUY"), 100).value);
  EXPECT_FALSE(checkMarketLotSize(*fresh, Path(fresh->Pair, "SELL"), 100).value);
}

TEST(LiveExecution, FirstLegAboveMarketLotSizeSendsNothing) {
  Live t;
  t.sym("BTCUSDC").Filter.MarketLotSize.MaxQty = "0.00100000";
  auto [onCooldown, err] = t.m.forward->Execute(*t.m.engine, 100);
  EXPECT_FALSE(onCooldown);
  EXPECT_EQ(err.Text(), "quantity 0.002 is larger than MARKET_LOT_SIZE maxQuantity 0.001");
  EXPECT_TRUE(t.ex.Orders().empty());
  EXPECT_EQ(t.logged("First path of triangle BTCUSDC has quantity 100 larger than MARKET_LOT_SIZE maxQuantity. "
                     "Discarding triangle."),
            1u);
  EXPECT_FALSE(t.m.forward->OnCooldown.load());
}

TEST(LiveExecution, ALaterLegAboveMarketLotSizeReversesOnlyThePreviousLeg) {
  struct Case {
    std::vector<std::string> legs;  // symbol and direction of A, B and C
    std::string failing;            // symbol whose MARKET_LOT_SIZE is broken
    std::vector<Order> orders;
    std::string warning;
  };
  const std::vector<std::string> forward = {"BTCUSDC", "BUY", "ETHBTC", "BUY", "ETHUSDC", "SELL"};
  // A first symbol whose base is USDC: A sells USDC for EUR, B sells EUR for GBP, C sells GBP.
  const std::vector<std::string> sales = {"USDCEUR", "SELL", "EURGBP", "SELL", "GBPUSDC", "SELL"};
  for (const Case& c : {
           // Third leg: B is sold back with the ETH that came out of it; A stays.
           Case{forward,
                "ETHUSDC",
                {{"BTCUSDC", "BUY", "0.002"}, {"ETHBTC", "BUY", "0.04"}, {"ETHBTC", "SELL", "0.03996"}},
                "Path of triangle ETHUSDC has quantity  larger than MARKET_LOT_SIZE maxQuantity."},
           // Second leg (a BUY): A is sold back with its executed BTC; the warning shows
           // the carried amount over B's bid (0.002 / 0.0499).
           Case{forward,
                "ETHBTC",
                {{"BTCUSDC", "BUY", "0.002"}, {"BTCUSDC", "SELL", "0.002"}},
                "Path of triangle ETHBTC has quantity 0.0400801603206412825 larger than MARKET_LOT_SIZE maxQuantity."},
           // Second leg after a first-leg sale: A's 92 EUR proceeds buy back 92 / 0.93 =
           // 98.92.. USDC, cut to the step.
           Case{sales,
                "EURGBP",
                {{"USDCEUR", "SELL", "100"}, {"USDCEUR", "BUY", "98.92"}},
                "Path of triangle EURGBP has quantity  larger than MARKET_LOT_SIZE maxQuantity."},
           // Third leg after two sales: B sold the 92 EUR that A brought in; its 78.2 GBP
           // proceeds buy back 78.2 / 0.86 = 90.93.. EUR, cut to the step.
           Case{sales,
                "GBPUSDC",
                {{"USDCEUR", "SELL", "100"}, {"EURGBP", "SELL", "92"}, {"EURGBP", "BUY", "90.93"}},
                "Path of triangle GBPUSDC has quantity  larger than MARKET_LOT_SIZE maxQuantity."},
       }) {
    SCOPED_TRACE(c.failing);
    Live t;
    trifix::AddSymbol(*t.m.ob, "USDC", "EUR", "0.01000000");
    trifix::AddSymbol(*t.m.ob, "EUR", "GBP", "0.01000000");
    trifix::AddSymbol(*t.m.ob, "GBP", "USDC", "0.01000000");
    trifix::SetTicker(*t.m.ob, "USDCEUR", "0.93", "0.92");
    trifix::SetTicker(*t.m.ob, "EURGBP", "0.86", "0.85");
    trifix::SetTicker(*t.m.ob, "GBPUSDC", "1.28", "1.27");
    t.ex.fills["ETHBTC/SELL"] = {"0.03996000", "0.00199400"};
    t.ex.fills["BTCUSDC/SELL"] = {"0.00200000", "99.98000000"};
    t.ex.fills["USDCEUR/SELL"] = {"100.00000000", "92.00000000"};
    t.ex.fills["USDCEUR/BUY"] = {"98.92000000", "91.99560000"};
    t.ex.fills["EURGBP/SELL"] = {"92.00000000", "78.20000000"};
    t.ex.fills["EURGBP/BUY"] = {"90.93000000", "78.19980000"};
    t.sym(c.failing).Filter.MarketLotSize.MaxQty = "0.01000000";
    auto tri = t.make(c.legs[0], c.legs[1], c.legs[2], c.legs[3], c.legs[4], c.legs[5]);
    auto [onCooldown, err] = tri->Execute(*t.m.engine, 100);
    EXPECT_TRUE(err);
    EXPECT_NE(err.Text().find("is larger than MARKET_LOT_SIZE maxQuantity 0.01"), std::string::npos) << err.Text();
    EXPECT_EQ(t.ex.Orders(), c.orders);
    EXPECT_EQ(t.logged(c.warning), 1u);
    EXPECT_TRUE(tri->OnCooldown.load());  // a failed execution is not tried again at once
    EXPECT_EQ(t.logged("executed!"), 0u);
    t.cool(*tri);
  }
}

TEST(LiveExecution, ReversingASaleBuysBackTheBaseItsProceedsPay) {
  Live t;
  auto tri = t.make("ETHUSDC", "BUY", "ETHBTC", "SELL", "BTCUSDC", "SELL");
  t.ex.fills["ETHUSDC/BUY"] = {"0.03840000", "99.84000000"};
  t.ex.fills["ETHBTC/SELL"] = {"0.03840000", "0.00191616"};
  t.ex.fills["ETHBTC/BUY"] = {"0.03830000", "0.00191500"};
  t.sym("BTCUSDC").Filter.MarketLotSize.MaxQty = "0.00100000";
  auto [onCooldown, err] = tri->Execute(*t.m.engine, 100);
  EXPECT_TRUE(err);
  // The carried 0.00191616 BTC buys 0.0383232 ETH at the ask 0.05, cut to the step.
  EXPECT_EQ(t.ex.Orders(), (std::vector<Order>{{"ETHUSDC", "BUY", "0.03844"},
                                               {"ETHBTC", "SELL", "0.0384"},
                                               {"ETHBTC", "BUY", "0.03832"}}));
  t.cool(*tri);
}

TEST(LiveExecution, RefusedReversalStrandsTheCoinsAndHaltsTheSymbol) {
  Live t;
  t.sym("ETHUSDC").Filter.MarketLotSize.MaxQty = "0.01000000";
  // No fill scripted for ETHBTC/SELL: the exchange refuses the reversal.
  auto [onCooldown, err] = t.m.forward->Execute(*t.m.engine, 100);
  EXPECT_EQ(err.Text(),
            "triangle [BTCUSDC -> ETHBTC -> ETHUSDC]: leg C ETHUSDC SELL failed: quantity 0.03996 is larger than "
            "MARKET_LOT_SIZE maxQuantity 0.01");
  ASSERT_EQ(t.ex.Orders().size(), 3u);
  EXPECT_EQ(t.logs.capture->Count(R"("level":"error","symbol":"ETHBTC","side":"SELL","quantity":"0.03996")"), 1u)
      << ::testing::PrintToString(t.logs.capture->Lines());
  EXPECT_EQ(t.logs.capture->Count("code=-2010"), 1u);
  // What B bought stays in the account: said at error level, and ETHBTC is not traded again.
  EXPECT_EQ(t.logs.capture->Count(R"("level":"error","triangle":"[BTCUSDC -> ETHBTC -> ETHUSDC]","asset":"ETH",)"
                                  R"("amount":"0.03996")"),
            1u);
  EXPECT_TRUE(t.sym("ETHBTC").Halted.load());
  EXPECT_FALSE(LegsTradable(*t.m.forward, *t.m.ob));
}

// Any failed leg puts the triangle on its cooldown; a leg that had filled before it is
// reversed; the error names the triangle, the leg, its symbol, side and quantity, and the
// exchange's answer.
TEST(LiveExecution, FailedLegReversesThePreviousOneAndCoolsDown) {
  struct Case {
    std::string refused;  // SYMBOL/SIDE the exchange refuses
    std::vector<Order> orders;
    std::string error;
  };
  const std::string refusal = "code=-2010, msg=Account has insufficient balance for requested action. (HTTP 400)";
  for (const Case& c : {
           Case{"BTCUSDC/BUY",
                {{"BTCUSDC", "BUY", "0.002"}},
                "leg A BTCUSDC BUY 0.002 failed: POST /api/v3/order: " + refusal},
           Case{"ETHBTC/BUY",
                {{"BTCUSDC", "BUY", "0.002"}, {"ETHBTC", "BUY", "0.04"}, {"BTCUSDC", "SELL", "0.002"}},
                "leg B ETHBTC BUY 0.04 failed: POST /api/v3/order: " + refusal},
           // B's reversal gives back BTC (0.001994, less the fee rate assumed for an answer
           // without fills): sold for USDC too, through A's symbol, by the recovery.
           Case{"ETHUSDC/SELL",
                {{"BTCUSDC", "BUY", "0.002"},
                 {"ETHBTC", "BUY", "0.04"},
                 {"ETHUSDC", "SELL", "0.03996"},
                 {"ETHBTC", "SELL", "0.03996"},
                 {"BTCUSDC", "SELL", "0.00199"}},
                "leg C ETHUSDC SELL 0.03996 failed: POST /api/v3/order: " + refusal},
       }) {
    SCOPED_TRACE(c.refused);
    Live t;
    Recovery recovery(ClientGateway(*t.m.ob->Client), nullptr, 0.001);
    recovery.UseBook(*t.m.ob);
    t.m.engine->Recovering = &recovery;
    t.ex.fills["BTCUSDC/SELL"] = {"0.00200000", "99.98000000"};
    t.ex.fills["ETHBTC/SELL"] = {"0.03996000", "0.00199400"};
    t.ex.refuse.insert(c.refused);
    auto [onCooldown, err] = t.m.forward->Execute(*t.m.engine, 100);
    EXPECT_EQ(err.Text(), "triangle [BTCUSDC -> ETHBTC -> ETHUSDC]: " + c.error);
    EXPECT_EQ(recovery.RunDue(), 0u);
    EXPECT_EQ(t.ex.Orders(), c.orders);
    EXPECT_TRUE(t.m.forward->OnCooldown.load());
    EXPECT_EQ(t.logs.capture->Count("stranded in the account"), 0u);
    EXPECT_TRUE(LegsTradable(*t.m.forward, *t.m.ob));
    t.m.engine->Recovering = nullptr;
  }
}

// Each order is noted before it goes out, with the coins it spends: what a run killed at that
// instant would leave the next start. A settled triangle leaves an idle note; a note that
// cannot be written keeps the first leg (which spends USDC) from being sent.
TEST(LiveExecution, EachOrderIsNotedBeforeItGoesOut) {
  const auto dir = std::filesystem::temp_directory_path() / ("flight_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  Live t;
  FlightFile flight((dir / "triangle.flight").string());
  FlightFile reader(flight.Path());
  t.m.engine->Flight = &flight;
  std::mutex mu;
  std::vector<std::optional<FlightRecord>> seen;  // the note as each order arrived
  t.ex.onOrder = [&] {
    auto note = reader.Read().value;
    std::lock_guard lock(mu);
    seen.push_back(std::move(note));
  };
  auto [onCooldown, err] = t.m.forward->Execute(*t.m.engine, 100);
  ASSERT_FALSE(err) << err.Text();
  std::lock_guard lock(mu);
  const auto ids = t.ex.ClientIds();
  ASSERT_EQ(seen.size(), 3u);
  ASSERT_EQ(ids.size(), 3u);
  const std::string name = "[BTCUSDC -> ETHBTC -> ETHUSDC]";
  const FlightRecord expected[] = {
      {name, "BTCUSDC", "BUY", ids[0], "0.002", "", "", ""},
      {name, "ETHBTC", "BUY", ids[1], "0.04", "0.002", "BTCUSDC", "BUY"},
      {name, "ETHUSDC", "SELL", ids[2], "0.03996", "0.03996", "ETHBTC", "BUY"},
  };
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(seen[i].has_value()) << i;
    EXPECT_EQ(*seen[i], expected[i]) << i;
  }
  auto after = reader.Read();
  EXPECT_FALSE(after.err) << after.err.Text();
  EXPECT_FALSE(after.value.has_value());

  t.cool(*t.m.forward);
  FlightFile unwritable((dir / "missing" / "triangle.flight").string());
  t.m.engine->Flight = &unwritable;
  auto [again, noted] = t.m.forward->Execute(*t.m.engine, 100);
  EXPECT_NE(noted.Text().find("not sent"), std::string::npos) << noted.Text();
  EXPECT_EQ(t.ex.Orders().size(), 3u);  // nothing more went out
  t.m.engine->Flight = nullptr;
  std::filesystem::remove_all(dir);
}

// The commission is charged in the coin received: each leg spends what arrived, cut to
// the step, while the log lines keep the exchange's executed figures.
TEST(LiveExecution, EachLegSpendsWhatThePreviousOneDelivered) {
  Live t;
  t.ex.fills["BTCUSDC/BUY"] = {"0.00200000", "100.00000000", "0.00000200", "BTC"};
  t.ex.fills["ETHBTC/BUY"] = {"0.03996000", "0.00199800", "0.00003996", "ETH"};
  t.ex.fills["ETHUSDC/SELL"] = {"0.03992000", "103.79200000", "0.10379200", "USDC"};
  auto [onCooldown, err] = t.m.forward->Execute(*t.m.engine, 100);
  ASSERT_FALSE(err) << err.Text();
  // A delivered 0.001998 BTC, which buys 0.03996 ETH at 0.05; B delivered 0.03992004 ETH.
  EXPECT_EQ(t.ex.Orders(), (std::vector<Order>{{"BTCUSDC", "BUY", "0.002"},
                                               {"ETHBTC", "BUY", "0.03996"},
                                               {"ETHUSDC", "SELL", "0.03992"}}));
  EXPECT_EQ(t.logged("BUYing 0.04 \x1b[36mETH\x1b[39m for 0.002 \x1b[36mBTC\x1b[39m - price: 0.05"), 1u);
  EXPECT_EQ(t.logged("SELLing 0.03996 \x1b[36mETH\x1b[39m for 103.896 \x1b[36mUSDC\x1b[39m - price: 2600"), 1u);
}

TEST(LiveExecution, ReceivedAmountIsTheFilledSideLessItsCommission) {
  client::OrderResponse r;
  r.ExecutedQuantity = "0.04000000";
  r.CummulativeQuoteQuantity = "0.00200000";
  r.Fills = {{"0.05", "0.03", "0.00003", "eth", 1}, {"0.05", "0.01", "0.00001", "ETH", 2}, {"0.05", "0", "0.5", "BNB", 3}};
  currency::Pair ethbtc{{"ETH"}, {"BTC"}};
  EXPECT_EQ(ReceivedAmount(r, ethbtc, true).value.String(), "0.03996");
  EXPECT_EQ(ReceivedAmount(r, ethbtc, false).value.String(), "0.002");
  r.Fills.push_back({"0.05", "0", "0.0001", "BTC", 4});
  EXPECT_EQ(ReceivedAmount(r, ethbtc, false).value.String(), "0.0019");
  r.Fills.back().Commission = "x";
  EXPECT_TRUE(ReceivedAmount(r, ethbtc, false).err);
}

// In live mode a profitable triangle through a symbol without LOT_SIZE, or a halted one,
// is skipped before it takes the slot (one warning per symbol); simulation is unchanged.
TEST(LiveExecution, UnsizableOrHaltedSymbolsAreNotTraded) {
  Live t;
  t.sym("ETHBTC").Filter.LotSize.StepSize = "";
  for (int i = 0; i < 2; ++i) {
    t.m.forward->priceCache->Set(t.m.KeyOf(*t.m.forward), ArbitrageResult{true, 3.9, utils::Error()});
    EXPECT_FALSE(t.m.forward->TryExecuteTriangle(*t.m.engine));
  }
  EXPECT_TRUE(t.ex.Orders().empty());
  EXPECT_EQ(t.logged("Symbol ETHBTC has no LOT_SIZE filter"), 1u);
  EXPECT_EQ(t.logged("Arbitrage found!"), 0u);

  t.sym("ETHBTC").Filter.LotSize.StepSize = "0.00001000";
  t.sym("ETHUSDC").Halted = true;
  EXPECT_FALSE(t.m.forward->TryExecuteTriangle(*t.m.engine));
  EXPECT_TRUE(t.ex.Orders().empty());

  t.m.ob->Config.GeneralConfig->SimulationMode = true;
  t.sym("ETHBTC").Filter.LotSize.StepSize = "";
  EXPECT_FALSE(t.m.forward->TryExecuteTriangle(*t.m.engine));
  EXPECT_EQ(t.logged("Would execute triangle if in LIVE mode."), 1u);
}

TEST(LiveExecution, RefusedOrderStopsTheTriangleCoolsItDownAndFreesTheSlot) {
  Live t;
  t.ex.refuse.insert("ETHBTC/BUY");
  t.ex.fills["BTCUSDC/SELL"] = {"0.00200000", "99.98000000"};
  t.m.forward->priceCache->Set(t.m.KeyOf(*t.m.forward), ArbitrageResult{true, 3.9, utils::Error()});
  utils::Error err = t.m.forward->TryExecuteTriangle(*t.m.engine);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("code=-2010"), std::string::npos) << err.Text();
  // The configured order amount (15 USDC) is spent on the first leg; what the exchange says
  // it filled is sold back.
  EXPECT_EQ(t.ex.Orders(), (std::vector<Order>{{"BTCUSDC", "BUY", "0.0003"},
                                               {"ETHBTC", "BUY", "0.04"},
                                               {"BTCUSDC", "SELL", "0.002"}}));
  EXPECT_TRUE(t.m.forward->OnCooldown.load());
  std::lock_guard g(t.m.engine->ExecutionLock);
  EXPECT_FALSE(t.m.engine->IsExecuting);
}

// A leg whose answer is lost is looked up and the triangle carries on with what the
// exchange says; no order is ever sent twice.
TEST(LiveExecution, LostAnswersAreLookedUpAndNeverSentTwice) {
  struct Case {
    std::string name;
    std::function<void(FakeExchange&)> fault;
    std::vector<Order> orders;
    bool completed;
    std::vector<std::string> halted;
  };
  const Case cases[] = {
      // A filled but unanswered: found by the lookup, B spends what the fee rate leaves
      // of its 0.002 BTC (a lookup has no fills), and the triangle completes.
      {"A filled, answer lost", [](FakeExchange& ex) { ex.lost.insert("BTCUSDC/BUY"); },
       {{"BTCUSDC", "BUY", "0.002"}, {"ETHBTC", "BUY", "0.03996"}, {"ETHUSDC", "SELL", "0.03996"}}, true, {}},
      // A never reached the book: not executed, nothing to reverse.
      {"A not applied", [](FakeExchange& ex) { ex.dropped.insert("BTCUSDC/BUY"); }, {{"BTCUSDC", "BUY", "0.002"}},
       false, {}},
      // B's outcome cannot be learnt: no reversal of A (B may have spent its coins), both
      // symbols halted.
      {"B unknown",
       [](FakeExchange& ex) {
         ex.lost.insert("ETHBTC/BUY");
         ex.blind.insert("ETHBTC");
       },
       {{"BTCUSDC", "BUY", "0.002"}, {"ETHBTC", "BUY", "0.04"}}, false, {"BTCUSDC", "ETHBTC"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Live t;
    c.fault(t.ex);
    auto [onCooldown, err] = t.m.forward->Execute(*t.m.engine, 100);
    EXPECT_EQ(!err, c.completed) << err.Text();
    EXPECT_EQ(t.ex.Orders(), c.orders);
    auto ids = t.ex.ClientIds();
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());  // each id once
    for (const auto& id : ids) EXPECT_EQ(id.rfind("vm", 0), 0u) << id;
    EXPECT_TRUE(t.m.forward->OnCooldown.load());
    for (auto key : {"BTCUSDC", "ETHBTC", "ETHUSDC"}) {
      bool halted = std::find(c.halted.begin(), c.halted.end(), key) != c.halted.end();
      EXPECT_EQ(t.sym(key).Halted.load(), halted) << key;
    }
  }
}

TEST(LiveExecution, BalanceLine) {
  struct Case {
    unsigned status;
    std::string account;
    bool balanceLine;
  };
  for (const Case& c : {Case{500, R"({"code":-1000,"msg":"down"})", false},
                        Case{200, R"({"balances":[{"asset":"usdc","free":"5","locked":"0"}]})", false}}) {
    Live t;
    t.ex.accountStatus = c.status;
    t.ex.account = c.account;
    auto [onCooldown, err] = t.m.forward->Execute(*t.m.engine, 100);
    EXPECT_FALSE(err) << err.Text();  // the triangle still counts as executed
    EXPECT_TRUE(t.m.forward->OnCooldown.load());
    EXPECT_EQ(t.ex.Orders().size(), 3u);
    EXPECT_EQ(t.logged("The account has"), 0u);
    EXPECT_EQ(t.logs.capture->Count(R"("level":"error")"), c.status == 500 ? 1u : 0u);
  }
}

TEST(LiveExecution, OnCooldownOrInSimulationNothingIsSent) {
  Live t;
  t.m.forward->OnCooldown = true;
  auto [onCooldown, err] = t.m.forward->Execute(*t.m.engine, 100);
  EXPECT_TRUE(onCooldown);
  EXPECT_FALSE(err);
  t.m.forward->OnCooldown = false;

  t.m.ob->Config.GeneralConfig->SimulationMode = true;
  auto [onCooldown2, err2] = t.m.forward->Execute(*t.m.engine, 100);
  EXPECT_FALSE(onCooldown2);
  EXPECT_TRUE(err2);
  EXPECT_TRUE(t.ex.Orders().empty());
}

TEST(LiveExecution, MissingSymbolIsReported) {
  Live t;
  auto tri = t.m.Make("DOGEUSDC", "BUY", "ETHBTC", "BUY", "ETHUSDC", "SELL");
  auto [onCooldown, err] = tri->Execute(*t.m.engine, 100);
  EXPECT_EQ(err.Text(), "symbol DOGEUSDC not found in orderbook");
  EXPECT_TRUE(t.ex.Orders().empty());
}

}  // namespace
}  // namespace arbitrage
