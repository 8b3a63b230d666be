// The client against the project's local exchange over loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "client/client.h"
#include "client/stream.h"
#include "support/harness.h"

namespace {

// The local exchange is started with these credentials, so requests the client signs with them are
// accepted.
const std::string kKey = "lx-key-0123";
const std::string kSecret = "lx-secret-4567";

std::vector<std::string> args() {
  // The shipped snapshot as it is, delisted symbols at price 0 included.
  return {"--serve-zero-prices",
          "--exchange-info", std::string(VELMORA_DATA_DIR) + "/exchangeinfo.json", "--book-ticker",
          std::string(VELMORA_DATA_DIR) + "/bookticker.json", "--api-key", kKey, "--api-secret", kSecret};
}

// The REST calls against the local exchange: the shipped snapshot comes back whole, an order that
// is too small is refused with code -1013, and a wrong secret gives -1022.
TEST(LocalExchange, RestRequests) {
  e2e::LocalExchange lx(args());
  client::Client c(kKey, kSecret, lx.url());
  auto [info, err] = c.GetExchangeInfo();
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(info.Symbols.size(), 2292u);
  auto [tickers, err2] = c.GetBookTickers();
  ASSERT_FALSE(err2) << err2.Text();
  EXPECT_FALSE(tickers.empty());
  auto [acct, err3] = c.GetAccount();
  EXPECT_FALSE(err3) << err3.Text();

  // 0.00001 is a tenth of ETHBTC's LOT_SIZE minimum quantity of 0.0001 in the snapshot, and the
  // exchange refuses the order with code -1013.
  auto order = c.CreateMarketOrder("ETHBTC", "BUY", "0.00001");
  ASSERT_TRUE(order.err);
  EXPECT_NE(order.err.Text().find("code=-1013"), std::string::npos) << order.err.Text();

  auto bad = client::Client(kKey, "wrong-secret-999", lx.url()).GetAccount();
  ASSERT_TRUE(bad.err);
  EXPECT_NE(bad.err.Text().find("-1022"), std::string::npos) << bad.err.Text();
  // The rejected secret must not appear anywhere in the error text.
  EXPECT_EQ(bad.err.Text().find("wrong-secret-999"), std::string::npos);
}

// One symbol's book ticker: the pushed price, an unknown symbol refused by the exchange, a
// name that could change the request refused before sending.
TEST(LocalExchange, OneSymbolsBookTicker) {
  e2e::LocalExchange lx(args());
  ASSERT_TRUE(lx.PushTickers("[" + e2e::Ticker("ETHBTC", "0.05", "0.051") + "]"));
  client::Client c(kKey, kSecret, lx.url());
  auto [t, err] = c.GetBookTicker("ETHBTC");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(t.Symbol, "ETHBTC");
  // The pushed 0.05 and 0.051 come back written to eight decimals.
  EXPECT_EQ(t.BidPrice, "0.05000000");
  EXPECT_EQ(t.AskPrice, "0.05100000");
  auto unknown = c.GetBookTicker("NOSUCHCOIN");
  ASSERT_TRUE(unknown.err);
  EXPECT_NE(unknown.err.Text().find("code=-1121"), std::string::npos) << unknown.err.Text();
  // Empty, lower-case, &-carrying and spaced names all get the same fixed message.
  for (const char* bad : {"", "ethbtc", "ETHBTC&symbols=x", "ETH BTC"}) {
    auto r = c.GetBookTicker(bad);
    EXPECT_EQ(r.err.Text(), "book ticker: not a symbol name") << bad;
  }
}

TEST(LocalExchange, StreamsDeliverPushedEventsInOrder) {
  e2e::LocalExchange lx(args());
  // Both callbacks may run on stream threads, so the two lists share one mutex.
  std::mutex mu;
  std::vector<std::string> got;
  std::vector<std::string> errors;
  auto onEvent = [&](const client::BookTickerEvent& e) {
    std::lock_guard lock(mu);
    got.push_back(std::string(e.Symbol) + " " + std::string(e.BidPrice));
  };
  auto onError = [&](const utils::Error& e) {
    std::lock_guard lock(mu);
    errors.push_back(e.Text());
  };
  // The single stream takes one symbol after /ws, and the combined one takes several after
  // streams= in the URL.
  auto [single, err] = client::OpenBookTickerStream(lx.ws_url() + "/ws", "ETHBTC", onEvent, onError);
  ASSERT_FALSE(err) << err.Text();
  auto [comb, err2] =
      client::OpenCombinedBookTickerStream(lx.ws_url() + "/stream?streams=", {"LTCBTC", "BNBBTC"}, onEvent, onError);
  ASSERT_FALSE(err2) << err2.Text();
  auto deadline = e2e::Deadline(std::chrono::seconds(20));
  // Tickers are pushed only after the exchange reports these subscriptions, so the first events
  // are not pushed to nobody.
  ASSERT_TRUE(lx.WaitForStream("ethbtc@bookTicker", deadline));
  ASSERT_TRUE(lx.WaitForStream("bnbbtc@bookTicker", deadline));
  ASSERT_TRUE(lx.PushTickers(
      R"([{"symbol":"ETHBTC","bidPrice":"0.05000000","bidQty":"1","askPrice":"0.05100000","askQty":"1"},
          {"symbol":"LTCBTC","bidPrice":"0.00100000","bidQty":"1","askPrice":"0.00110000","askQty":"1"},
          {"symbol":"BNBBTC","bidPrice":"0.00700000","bidQty":"1","askPrice":"0.00710000","askQty":"1"},
          {"symbol":"LTCBTC","bidPrice":"0.00120000","bidQty":"1","askPrice":"0.00130000","askQty":"1"}])"));
  ASSERT_TRUE(e2e::WaitUntil([&] {
    std::lock_guard lock(mu);
    return got.size() >= 4;
  }, deadline));
  // Both streams are stopped before either is waited on. The lock is taken only after both are
  // done, so no callback can still be appending while the results are read.
  single->Stop();
  comb->Stop();
  single->WaitDone();
  comb->WaitDone();
  std::lock_guard lock(mu);
  std::vector<std::string> ltc;
  // Only the two LTCBTC updates are checked for order, since events from different connections may
  // interleave in any order.
  for (const auto& g : got)
    if (g.rfind("LTCBTC", 0) == 0) ltc.push_back(g);
  EXPECT_EQ(ltc, (std::vector<std::string>{"LTCBTC 0.00100000", "LTCBTC 0.00120000"}));
  EXPECT_TRUE(errors.empty());
}

// The local exchange closes a connection after its first event: the stream ends at once
// with the close code, not when a keep-alive ping would notice.
TEST(LocalExchange, ClosedConnectionEndsTheStreamWithItsCode) {
  auto a = args();
  a.insert(a.end(), {"--drop-streams-after", "1"});
  e2e::LocalExchange lx(a);
  client::StreamOptions options;
  options.reportEnd = false;
  std::atomic<int> events{0};
  auto [stream, err] = client::OpenCombinedBookTickerStream(
      lx.ws_url() + "/stream?streams=", {"ETHBTC", "LTCBTC"}, [&](const client::BookTickerEvent&) { ++events; },
      [](const utils::Error&) {}, options);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_TRUE(lx.WaitForStream("ethbtc@bookTicker", e2e::Deadline(std::chrono::seconds(20))));
  ASSERT_TRUE(lx.PushTickers(R"([{"symbol":"ETHBTC","bidPrice":"0.05000000","bidQty":"1","askPrice":"0.05100000","askQty":"1"}])"));
  // Done must turn true within 10 seconds. On timeout, the exchange's list of streams is printed
  // to help explain the failure.
  ASSERT_TRUE(e2e::WaitUntil([&] { return stream->Done(); }, e2e::Deadline(std::chrono::seconds(10))))
      << lx.Streams();
  EXPECT_EQ(events.load(), 1);
  // The end error carries the close code the exchange sent, 1001, in its text.
  EXPECT_EQ(stream->EndError().Text(), "stream closed by the exchange: 1001");
}

}  // namespace
