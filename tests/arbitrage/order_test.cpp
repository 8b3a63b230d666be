#include "arbitrage/order.h"

#include <cmath>

#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "arbitrage/orderbook.h"
#include "logger/logger.h"
#include "logger/writers.h"

namespace arbitrage {
namespace {

struct CaptureWriter : logger::Writer {
  std::mutex mu;
  std::vector<std::string> lines;
  utils::Error Write(std::string_view line) override {
    std::lock_guard<std::mutex> g(mu);
    lines.emplace_back(line);
    return {};
  }
};

currency::Pair P(std::string base, std::string quote) {
  currency::Pair p;
  p.Base.Symbol = std::move(base);
  p.Quote.Symbol = std::move(quote);
  return p;
}

client::OrderResponse Response() {
  client::OrderResponse r;
  r.Symbol = "ETHBTC";
  r.OrderID = 7;
  r.OrderListID = -1;
  r.Side = "SELL";
  r.Type = "MARKET";
  r.Status = "FILLED";
  r.ExecutedQuantity = "0.50000000";
  r.CummulativeQuoteQuantity = "0.02500000";
  client::Fill f;
  f.Price = "0.05000000";
  f.Quantity = "0.50000000";
  r.Fills = {f, f};
  r.Fills[1].Price = "0.04000000";
  return r;
}

TEST(OrderTest, OrderLineNamesAssetsInUpperCaseAndTheFirstFillPrice) {
  EXPECT_EQ(OrderLine(P("eth", "btc"), "SELL", Response()),
            "Order for \x1b[36mETHBTC\x1b[39m placed. SELL 0.50000000 ETH for 0.02500000 BTC at price 0.05000000 BTC");
  auto noFills = Response();
  noFills.Fills.clear();
  EXPECT_EQ(OrderLine(P("ETH", "BTC"), "SELL", noFills),
            "Order for \x1b[36mETHBTC\x1b[39m placed. SELL 0.50000000 ETH for 0.02500000 BTC at price - BTC");
}

// The one order path: what each strategy's style logs for an order that went through and
// for one the exchange refused.
TEST(OrderTest, EachStyleLogsWhatItsStrategyLogs) {
  struct Case {
    std::string name;
    OrderStyle style;
    bool refused;
    std::vector<std::string> lines;  // beginnings of the logged messages, in order
  };
  const std::string dump = "{\n\t\"symbol\": \"ETHBTC\",\n\t\"orderId\": 7,";
  const std::string line = "Order for \x1b[36mETHBTC\x1b[39m placed. SELL 0.50000000 ETH for 0.02500000 BTC at price ";
  const Case cases[] = {
      {"triangle", kTriangleOrders, false, {dump, line + "0.05000000 BTC"}},
      {"triangle refused", kTriangleOrders, true, {}},
      {"grid", kGridOrders, false, {dump}},
      {"grid refused", kGridOrders, true, {"null"}},
      {"normal verbose", NormalOrders(true), false,
       {dump, "Order for \x1b[36mETHBTC\x1b[39m placed. \x1b[31mSELL\x1b[39m 0.50000000 ETH for 0.02500000 BTC at price "
              "0.05000000 USDC"}},
      {"normal", NormalOrders(false), false, {"Order for \x1b[36mETHBTC\x1b[39m placed. \x1b[31mSELL"}},
      {"normal refused", NormalOrders(false), true, {}},
  };
  Symbol sym;
  sym.Pair = P("ETH", "BTC");
  sym.BasePrecision = 8;
  sym.Filter.LotSize.StepSize = "0.00100000";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto capture = std::make_shared<CaptureWriter>();
    logger::Log().SetWriter(capture);
    std::vector<std::string> sent;
    OrderGateway gw;
    gw.Place = [&](std::string_view symbol, std::string_view side, std::string_view quantity, std::string_view) {
      sent.push_back(std::string(symbol) + " " + std::string(side) + " " + std::string(quantity));
      if (c.refused) return client::OrderReply{{}, utils::Error("code=-2010"), false, -2010};
      return client::OrderReply{Response(), {}, false, 0};
    };
    OrderOutcome out = NewMarketOrder(gw, sym, "SELL", 0.5004, c.style);
    logger::Log().SetWriter(std::make_shared<logger::FdWriter>(2));
    EXPECT_EQ(sent, std::vector<std::string>{"ETHBTC SELL 0.5"});
    EXPECT_EQ(out.quantity, "0.5");
    EXPECT_EQ(bool(out.err), c.refused);
    ASSERT_EQ(capture->lines.size(), c.lines.size());
    for (size_t i = 0; i < c.lines.size(); ++i) {
      std::string message = capture->lines[i].substr(capture->lines[i].find("\"message\":\"") + 11);
      std::string want;  // the message as it appears escaped in the JSON line
      for (char ch : c.lines[i]) {
        if (ch == '\n') want += "\\n";
        else if (ch == '\t') want += "\\t";
        else if (ch == '"') want += "\\\"";
        else if (ch == '\x1b') want += "\\u001b";
        else want += ch;
      }
      EXPECT_EQ(message.rfind(want, 0), 0u) << capture->lines[i];
    }
  }
}

// The rounding that each style applies before the order goes out, and its errors.
TEST(OrderTest, EachStyleRoundsAsItsStrategyDoes) {
  struct Case {
    std::string step;
    int8_t precision;
    OrderStyle style;
    double quantity;
    std::string sent;   // empty: nothing sent
    std::string error;  // beginning of the error
  };
  const Case cases[] = {
      {"0.00100000", 8, kTriangleOrders, 0.0019, "0.001", ""},
      {"", 8, kGridOrders, 0.00012, "0.00012", ""},           // no step: unchanged
      {"", 0, NormalOrders(false), 2.7, "3", ""},              // no step: nearest at precision 0
      {"", 0, kGridOrders, 2.7, "2.7", ""},                    // the lot-step style never rounds up
      {"0", 8, kGridOrders, 1, "", "decimal division by 0"},
      {"0", 8, NormalOrders(false), 1, "", "failed to apply step size to quantity: "},
      {"0.001", 8, kTriangleOrders, std::nan(""), "", ""},     // not finite: an error, nothing sent
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step + " " + std::to_string(c.quantity));
    Symbol sym;
    sym.Pair = P("XYZ", "USDC");
    sym.BasePrecision = c.precision;
    sym.Filter.LotSize.StepSize = c.step;
    std::string sent;
    OrderGateway gw;
    gw.Place = [&](std::string_view, std::string_view, std::string_view quantity, std::string_view) {
      sent = quantity;
      return client::OrderReply{Response(), {}, false, 0};
    };
    OrderOutcome out = NewMarketOrder(gw, sym, "BUY", c.quantity, c.style);
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(out.quantity, c.sent);
    EXPECT_EQ(bool(out.err), c.sent.empty());
    if (!c.error.empty()) {
      EXPECT_EQ(out.err.Text().rfind(c.error, 0), 0u) << out.err.Text();
    }
  }
}

TEST(OrderTest, ClientOrderIdsAreUniqueAndOfTheExchangesForm) {
  const std::regex form("^[a-zA-Z0-9-_]{1,36}$");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = NewClientOrderID();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    EXPECT_TRUE(seen.insert(id).second) << id;
  }
}

// An order whose answer is lost is looked up by its client order id, never sent again, and
// the outcome the exchange tells is the outcome; when it cannot tell within the limit, the
// order is unknown, said at error level, and the symbol gets no order until that is known.
TEST(OrderTest, LostAnswersAreLookedUp) {
  struct Case {
    std::string name;
    std::vector<client::OrderReply> lookups;  // answered in turn; the last one repeats
    bool executed, unknown;
    std::string error;  // beginning, after "order <id> "
  };
  auto withStatus = [](std::string status, std::string executed) {
    client::OrderResponse r = Response();
    r.Fills.clear();
    r.Status = std::move(status);
    r.ExecutedQuantity = std::move(executed);
    return client::OrderReply{r, {}, false, 0};
  };
  const client::OrderReply absent{{}, utils::Error("code=-2013, msg=Order does not exist."), false, -2013};
  const client::OrderReply noAnswer{{}, utils::Error("receive: end of stream"), true, 0};
  const Case cases[] = {
      {"filled", {withStatus("FILLED", "0.50000000")}, true, false, ""},
      {"not yet there, then filled", {absent, noAnswer, withStatus("NEW", "0"), withStatus("FILLED", "0.5")}, true,
       false, ""},
      {"expired with a part filled", {withStatus("EXPIRED", "0.2")}, true, false, ""},
      {"expired unfilled", {withStatus("EXPIRED", "0.00000000")}, false, false, "was not executed (status EXPIRED)"},
      {"never known to the exchange", {absent}, false, false, "was not executed (the exchange does not know it)"},
      {"no lookup answers", {noAnswer}, false, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto capture = std::make_shared<CaptureWriter>();
    logger::Log().SetWriter(capture);
    Symbol sym;
    sym.Pair = P("ETH", "BTC");
    sym.BasePrecision = 8;
    std::vector<std::string> placed, looked;
    OrderGateway gw;
    gw.timing = LookupTiming{std::chrono::milliseconds(300), std::chrono::milliseconds(2), std::chrono::milliseconds(20),
                             std::chrono::milliseconds(60)};
    gw.Place = [&](std::string_view, std::string_view, std::string_view, std::string_view id) {
      placed.emplace_back(id);
      return client::OrderReply{{}, utils::Error("POST /api/v3/order: code=-1007, msg=Timeout (HTTP 503)"), true, -1007};
    };
    gw.Lookup = [&](std::string_view symbol, std::string_view id) {
      EXPECT_EQ(symbol, "ETHBTC");
      looked.emplace_back(id);
      return c.lookups[std::min(looked.size(), c.lookups.size()) - 1];
    };
    OrderOutcome out = NewMarketOrder(gw, sym, "SELL", 0.5, kTriangleOrders);
    logger::Log().SetWriter(std::make_shared<logger::FdWriter>(2));
    ASSERT_EQ(placed.size(), 1u);  // never sent twice
    ASSERT_FALSE(looked.empty());
    for (const auto& id : looked) EXPECT_EQ(id, placed[0]);
    EXPECT_EQ(out.clientOrderId, placed[0]);
    EXPECT_EQ(!out.err, c.executed) << out.err.Text();
    EXPECT_EQ(out.lookedUp, c.executed);
    EXPECT_EQ(out.unknown, c.unknown);
    EXPECT_EQ(sym.Halted.load(), c.unknown);
    if (!c.error.empty()) {
      EXPECT_EQ(out.err.Text().rfind("order " + placed[0] + " " + c.error, 0), 0u) << out.err.Text();
    }
    size_t warnings = 0, errors = 0, lines = 0;
    for (const auto& l : capture->lines) {
      warnings += l.rfind(R"({"level":"warn","client_order_id":")" + placed[0] + R"(","symbol":"ETHBTC","side":"SELL",)"
                          R"("quantity":"0.5")", 0) == 0;
      errors += l.rfind(R"({"level":"error","client_order_id":")" + placed[0] + R"(","symbol":"ETHBTC","side":"SELL",)"
                        R"("quantity":"0.5")", 0) == 0;
      lines += l.find("placed. SELL") != std::string::npos;
    }
    EXPECT_EQ(warnings, 1u);  // the lost answer
    EXPECT_EQ(errors, c.unknown ? 1u : 0u);
    EXPECT_EQ(lines, c.executed ? 1u : 0u);
  }
}

// An order found by the lookup gets its real fills from its trades, so that its commission is
// the one the exchange charged; without them (an error, or trades that do not add up to the
// executed quantity) it keeps no fills and a warning says the fee rate stands in.
TEST(OrderTest, LookedUpOrderTakesItsFillsFromItsTrades) {
  auto trade = [](int64_t id, int64_t orderId, std::string qty, std::string commission, std::string asset) {
    client::Trade t;
    t.Symbol = "ETHBTC";
    t.ID = id;
    t.OrderID = orderId;
    t.Price = "0.05000000";
    t.Quantity = std::move(qty);
    t.Commission = std::move(commission);
    t.CommissionAsset = std::move(asset);
    return t;
  };
  using Trades = utils::Result<std::vector<client::Trade>>;
  struct Case {
    std::string name;
    bool withTrades;  // the gateway reads trades at all
    Trades trades;
    size_t fills;
    std::string received;  // what a sale of 0.5 ETH for 0.025 BTC put in the account
    std::string warning;   // in the warning's error, "" for none
  };
  const Case cases[] = {
      {"two trades", true,
       utils::Ok(std::vector<client::Trade>{trade(41, 7, "0.30000000", "0.00001000", "BTC"),
                                            trade(42, 7, "0.20000000", "0.00000500", "BTC")}),
       2, "0.024985", ""},
      {"commission in BNB", true, utils::Ok(std::vector<client::Trade>{trade(41, 7, "0.5", "0.0001", "BNB")}), 1,
       "0.025", ""},
      {"another order's trades are not its own", true,
       utils::Ok(std::vector<client::Trade>{trade(40, 6, "0.5", "0.001", "BTC"), trade(41, 7, "0.5", "0.00001", "BTC")}),
       1, "0.02499", ""},
      {"trades short of the executed quantity", true,
       utils::Ok(std::vector<client::Trade>{trade(41, 7, "0.3", "0.00001", "BTC")}), 0, "0.024975",
       "its trades add up to 0.3 of the 0.5 executed"},
      {"no trades yet", true, utils::Ok(std::vector<client::Trade>{}), 0, "0.024975",
       "its trades add up to 0 of the 0.5 executed"},
      {"trades not read", true, Trades{{}, utils::Error("GET /api/v3/myTrades: receive: end of stream")}, 0,
       "0.024975", "GET /api/v3/myTrades: receive: end of stream"},
      {"no trade lookup", false, {}, 0, "0.024975", "no trade lookup"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto capture = std::make_shared<CaptureWriter>();
    logger::Log().SetWriter(capture);
    Symbol sym;
    sym.Pair = P("ETH", "BTC");
    sym.BasePrecision = 8;
    OrderGateway gw;
    gw.timing = LookupTiming{std::chrono::milliseconds(300), std::chrono::milliseconds(2),
                             std::chrono::milliseconds(20), std::chrono::milliseconds(60)};
    gw.Place = [](std::string_view, std::string_view, std::string_view, std::string_view) {
      return client::OrderReply{{}, utils::Error("POST /api/v3/order: receive: end of stream"), true, 0};
    };
    gw.Lookup = [](std::string_view, std::string_view) {
      client::OrderResponse r = Response();  // order 7: 0.5 ETH sold for 0.025 BTC
      r.Fills.clear();
      return client::OrderReply{r, {}, false, 0};
    };
    std::vector<std::pair<std::string, int64_t>> asked;
    if (c.withTrades)
      gw.Trades = [&](std::string_view symbol, int64_t orderId) {
        asked.emplace_back(symbol, orderId);
        return c.trades;
      };
    OrderOutcome out = NewMarketOrder(gw, sym, "SELL", 0.5, kTriangleOrders);
    logger::Log().SetWriter(std::make_shared<logger::FdWriter>(2));
    ASSERT_FALSE(out.err) << out.err.Text();
    EXPECT_TRUE(out.lookedUp);
    if (c.withTrades) {
      EXPECT_EQ(asked, (std::vector<std::pair<std::string, int64_t>>{{"ETHBTC", 7}}));
    }
    ASSERT_EQ(out.response.Fills.size(), c.fills);
    if (c.fills > 0) {
      EXPECT_EQ(out.response.Fills[0].TradeID, 41);
      EXPECT_EQ(out.response.Fills[0].Price, "0.05000000");
    }
    // What the next leg may spend: the real commission, or the fee rate of 0.1 % in its place.
    auto [received, recErr] = ReceivedAmount(out.response, sym.Pair, false, 0.001);
    ASSERT_FALSE(recErr) << recErr.Text();
    EXPECT_EQ(received.String(), c.received);
    size_t warnings = 0;
    for (const auto& l : capture->lines)
      if (l.find("Trades of order " + out.clientOrderId + " not read; its commission is taken as the fee rate") !=
          std::string::npos) {
        ++warnings;
        EXPECT_NE(l.find(R"("error":")" + c.warning + R"(")"), std::string::npos) << l;
      }
    EXPECT_EQ(warnings, c.warning.empty() ? 0u : 1u);
  }
}

// A halt has causes: while one is open the symbol gets no new order, except the ones that
// settle a cause (selling back what a failed triangle left); it ends when the last closes.
TEST(OrderTest, AHaltedSymbolGetsNoOrderUntilItsLastCauseIsLifted) {
  Symbol sym;
  sym.Pair = P("ETH", "BTC");
  sym.Halt("vm1-1");
  sym.Halt("stranded 0.1 ETH");
  int placed = 0;
  OrderGateway gw;
  gw.Place = [&](std::string_view, std::string_view, std::string_view, std::string_view) {
    ++placed;
    return client::OrderReply{Response(), {}, false, 0};
  };
  OrderOutcome out = NewMarketOrder(gw, sym, "BUY", 1.0, kGridOrders);
  EXPECT_EQ(placed, 0);
  EXPECT_NE(out.err.Text().find("ETHBTC is halted: "), std::string::npos) << out.err.Text();
  EXPECT_TRUE(out.quantity.empty());

  EXPECT_FALSE(NewMarketOrder(gw, sym, "SELL", 1.0, kRecoveryOrders).err);
  EXPECT_EQ(placed, 1);
  EXPECT_FALSE(sym.Lift("vm9-9"));  // not a cause: changes nothing
  EXPECT_FALSE(sym.Lift("vm1-1"));
  EXPECT_TRUE(sym.Halted.load());
  EXPECT_TRUE(sym.Lift("stranded 0.1 ETH"));
  EXPECT_FALSE(sym.Halted.load());
  EXPECT_FALSE(NewMarketOrder(gw, sym, "BUY", 1.0, kGridOrders).err);
  EXPECT_EQ(placed, 2);
}

}  // namespace
}  // namespace arbitrage
