#include "arbitrage/order.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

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

TEST(OrderTest, LogsIndentedResponseFirstThenTheOrderLine) {
  auto capture = std::make_shared<CaptureWriter>();
  logger::Log().SetWriter(capture);
  LogOrder(P("ETH", "BTC"), "SELL", Response());
  logger::Log().SetWriter(std::make_shared<logger::FdWriter>(2));
  ASSERT_EQ(capture->lines.size(), 2u);
  // The dump is JSON-escaped inside the log line: tabs and newlines appear as \t and \n.
  EXPECT_NE(capture->lines[0].find(R"({\n\t\"symbol\": \"ETHBTC\",\n\t\"orderId\": 7,)"), std::string::npos)
      << capture->lines[0];
  EXPECT_NE(capture->lines[1].find("placed. SELL 0.50000000 ETH"), std::string::npos) << capture->lines[1];
}

}  // namespace
}  // namespace arbitrage
