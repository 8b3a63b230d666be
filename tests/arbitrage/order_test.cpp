#include "arbitrage/order.h"

#include <cmath>

#include <gtest/gtest.h>

#include <mutex>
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
    gw.Place = [&](std::string_view symbol, std::string_view side, std::string_view quantity) {
      sent.push_back(std::string(symbol) + " " + std::string(side) + " " + std::string(quantity));
      if (c.refused) return utils::Result<client::OrderResponse>{{}, utils::Error("code=-2010")};
      return utils::Ok(Response());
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
    gw.Place = [&](std::string_view, std::string_view, std::string_view quantity) {
      sent = quantity;
      return utils::Ok(Response());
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

}  // namespace
}  // namespace arbitrage
