// REST behaviour of the local exchange, called in-process without a socket.
#include <gtest/gtest.h>
#include <simdjson.h>

#include "fixture.h"
#include "json_out.h"

namespace localx {
namespace {

using localx_test::A;
using localx_test::Signed;

// HandleRest is called directly, so a whole request-to-answer round needs no server or socket.
class RestTest : public ::testing::Test {
 protected:
  // The API key defaults to the test key; passing std::nullopt sends none.
  RestAnswer Call(const std::string& method, const std::string& target, const std::string& body = "",
                  std::optional<std::string> key = std::string(localx_test::kKey)) {
    return HandleRest(ex_, RestRequest{method, target, key, body});
  }
  // The parameters are signed and sent as the request body.
  RestAnswer Order(const std::string& params) { return Call("POST", "/api/v3/order", Signed(params)); }
  // Returns 0 when the body is not JSON or has no integer code, which is how successful answers
  // appear in the tables.
  static int Code(const RestAnswer& a) {
    simdjson::dom::parser p;
    int64_t code = 0;
    if (p.parse(a.body)["code"].get_int64().get(code)) return 0;
    return static_cast<int>(code);
  }
  // Balances are compared as formatted text with eight decimals.
  std::string Balance(const std::string& asset) { return FormatAmount(ex_.Balances()[asset]); }

  Exchange ex_{localx_test::SmallMarket(), localx_test::Options()};
};

// The HMAC-SHA256 hex digest is checked against a fixed key, message and digest.
TEST_F(RestTest, SigningMatchesTheDocumentedKnownAnswer) {
  EXPECT_EQ(HmacSha256Hex("NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j",
                          "symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTC&quantity=1&price=0.1&recvWindow=5000&"
                          "timestamp=1499827319559"),
            "c8db56825ae71d6d79447849e617115f4a920fa2acdcab2b053c4b2838bd6b71");
}

// Every request is sent while the table is built, in the order listed, and the checks run
// afterwards.
TEST_F(RestTest, SignedRequestChecks) {
  const std::string p = "symbol=BTCUSDC&side=BUY&type=MARKET&quantity=0.001";
  // Timestamp offsets are in ms from now. An offset of -6000 falls outside the default window but
  // inside recvWindow=10000, while +5000 ahead and a recvWindow of 70000 are both refused.
  struct Case {
    const char* name;
    RestAnswer answer;
    int status;
    int code;
  } cases[] = {
      {"good, in query", Call("POST", "/api/v3/order?" + Signed(p)), 200, 0},
      {"good, in body", Call("POST", "/api/v3/order", Signed(p)), 200, 0},
      {"good, split between query and body", [&] {
         // The timestamp goes in the body and the other parameters in the query.
         std::string body = "quantity=0.001&timestamp=" + std::to_string(NowMs());
         std::string query = "symbol=BTCUSDC&side=BUY&type=MARKET";
         // The signature covers the query string followed directly by the body, with no separator
         // between them.
         return Call("POST", "/api/v3/order?" + query + "&signature=" + HmacSha256Hex(localx_test::kSecret, query + body),
                     body);
       }(), 200, 0},
      {"wrong secret", Call("POST", "/api/v3/order", Signed(p, "other")), 400, -1022},
      {"tampered", [&] {
         std::string s = Signed(p);
         // The quantity is changed after signing, so the signature no longer matches.
         s.replace(s.find("0.001"), 5, "0.002");
         return Call("POST", "/api/v3/order", s);
       }(), 400, -1022},
      {"no signature", Call("POST", "/api/v3/order", p + "&timestamp=" + std::to_string(NowMs())), 400, -1102},
      {"wrong key", Call("POST", "/api/v3/order", Signed(p), "other-key"), 401, -2015},
      {"no key", Call("POST", "/api/v3/order", Signed(p), std::nullopt), 401, -2015},
      {"stale timestamp", Call("POST", "/api/v3/order", Signed(p, localx_test::kSecret, -6000)), 400, -1021},
      {"in a wide recvWindow", Call("POST", "/api/v3/order", Signed(p + "&recvWindow=10000", localx_test::kSecret, -6000)), 200, 0},
      {"ahead of the server", Call("POST", "/api/v3/order", Signed(p, localx_test::kSecret, 5000)), 400, -1021},
      {"recvWindow too large", Call("POST", "/api/v3/order", Signed(p + "&recvWindow=70000")), 400, -1131},
      {"account, good", Call("GET", "/api/v3/account?" + Signed("")), 200, 0},
      {"account, wrong secret", Call("GET", "/api/v3/account?" + Signed("", "x")), 400, -1022},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.answer.status, c.status) << c.name << ": " << c.answer.body;
    EXPECT_EQ(Code(c.answer), c.code) << c.name << ": " << c.answer.body;
    // Neither secret nor signature ever appears in an answer.
    EXPECT_EQ(c.answer.body.find(localx_test::kSecret), std::string::npos) << c.name;
  }
  // Orders refused before authentication passed are not recorded; the others are.
  simdjson::dom::parser parser;
  simdjson::dom::array orders;
  ASSERT_FALSE(parser.parse(ex_.OrdersJson()).get_array().get(orders));
  // Only the four accepted orders are recorded; every refusal in the table failed a signature, key
  // or timestamp check.
  EXPECT_EQ(orders.size(), 4u);
}

TEST_F(RestTest, OrderRefusals) {
  struct Case {
    std::string params;
    int code;
    const char* msg;
  } cases[] = {
      {"symbol=BTCUSDC&side=BUY&type=MARKET&quantity=0.000001", -1013, "Filter failure: LOT_SIZE"},  // below min
      {"symbol=BTCUSDC&side=BUY&type=MARKET&quantity=0.000015", -1013, "Filter failure: LOT_SIZE"},  // off step
      {"symbol=BTCUSDC&side=BUY&type=MARKET&quantity=9001", -1013, "Filter failure: LOT_SIZE"},      // above max
      {"symbol=BTCUSDC&side=BUY&type=MARKET&quantity=0", -1013, "Filter failure: LOT_SIZE"},
      {"symbol=ETHBTC&side=BUY&type=MARKET&quantity=0.00105", -1013, "Filter failure: LOT_SIZE"},
      {"symbol=BTCUSDC&side=SELL&type=MARKET&quantity=2.5", -1013, "Filter failure: MARKET_LOT_SIZE"},
      {"symbol=ETHBTC&side=BUY&type=MARKET&quantity=0.0013", -1013, "Filter failure: MARKET_LOT_SIZE"},
      {"symbol=ETHBTC&side=BUY&type=MARKET&quantity=0.0021", -1013, "Filter failure: MARKET_LOT_SIZE"},
      {"symbol=BTCUSDC&side=BUY&type=MARKET&quantity=0.0001", -1013, "Filter failure: NOTIONAL"},  // 3 USDC < 5
      {"symbol=ETHBTC&side=SELL&type=MARKET&quantity=0.002", -1013, "Filter failure: MIN_NOTIONAL"},  // 0.0001 BTC
      {"symbol=BTCUSDC&side=BUY&type=MARKET&quantity=0.000012345", -1111,
       "Parameter 'quantity' has too much precision."},
      {"symbol=BTCUSDC&side=BUY&type=MARKET&quantity=1e-5", -1100, nullptr},
      {"symbol=BTCUSDC&side=BUY&type=MARKET&quantity=1", -2010,
       "Account has insufficient balance for requested action."},  // 30001 USDC > 10000
      {"symbol=BTCUSDC&side=SELL&type=MARKET&quantity=1.5", -2010,
       "Account has insufficient balance for requested action."},  // 1 BTC held
      {"symbol=NOPEUSDC&side=BUY&type=MARKET&quantity=1", -1121, "Invalid symbol."},
      {"symbol=XRPUSDC&side=BUY&type=MARKET&quantity=100", -1013, "Market is closed."},
      {"side=BUY&type=MARKET&quantity=1", -1102, nullptr},
      {"symbol=BTCUSDC&side=BUY&type=MARKET", -1102, nullptr},
      {"symbol=BTCUSDC&side=HOLD&type=MARKET&quantity=0.001", -1100, nullptr},
      {"symbol=BTCUSDC&side=BUY&type=LIMIT&quantity=0.001", -1116, nullptr},
  };
  // Every refusal is a 400; a null msg means only the code is checked.
  for (const Case& c : cases) {
    RestAnswer a = Order(c.params);
    EXPECT_EQ(a.status, 400) << c.params;
    EXPECT_EQ(Code(a), c.code) << c.params << ": " << a.body;
    if (c.msg) EXPECT_NE(a.body.find(c.msg), std::string::npos) << c.params << ": " << a.body;
  }
  // No refusal moved any funds.
  EXPECT_EQ(Balance("USDC"), "10000.00000000");
  EXPECT_EQ(Balance("BTC"), "1.00000000");
  // The notional maximum does not apply to MARKET orders here (applyMaxToMarket false).
  EXPECT_EQ(Order("symbol=BTCUSDC&side=SELL&type=MARKET&quantity=0.05").status, 200);
}

TEST_F(RestTest, BuyFillsAtTheAskAndSellAtTheBidWithCommission) {
  RestAnswer buy = Order("symbol=BTCUSDC&side=BUY&type=MARKET&quantity=0.1");
  ASSERT_EQ(buy.status, 200) << buy.body;
  // 0.1 BTC at 30001: 3000.1 USDC spent; 0.0001 BTC commission taken from the BTC received.
  EXPECT_EQ(Balance("USDC"), "6999.90000000");
  EXPECT_EQ(Balance("BTC"), "1.09990000");

  RestAnswer sell = Order("symbol=ETHBTC&side=SELL&type=MARKET&quantity=2");
  ASSERT_EQ(sell.status, 200) << sell.body;
  // 2 ETH at 0.05: 0.1 BTC received less 0.0001 BTC commission.
  EXPECT_EQ(Balance("ETH"), "8.00000000");
  EXPECT_EQ(Balance("BTC"), "1.19980000");

  simdjson::dom::parser p;
  simdjson::dom::object o;
  ASSERT_FALSE(p.parse(buy.body).get_object().get(o));
  // The full response, keys in the exchange's order.
  std::vector<std::string> keys;
  for (auto f : o) keys.emplace_back(f.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"symbol", "orderId", "orderListId", "clientOrderId", "transactTime",
                                            "price", "origQty", "executedQty", "origQuoteOrderQty",
                                            "cummulativeQuoteQty", "status", "timeInForce", "type", "side",
                                            "workingTime", "selfTradePreventionMode", "fills"}));
  auto str = [&](const char* k) { return std::string(o[k].get_string().value()); };
  EXPECT_EQ(str("symbol"), "BTCUSDC");
  // orderListId is -1 here.
  EXPECT_EQ(o["orderListId"].get_int64().value(), -1);
  // A MARKET order reports price 0; the fill price is in fills.
  EXPECT_EQ(str("price"), "0.00000000");
  EXPECT_EQ(str("origQty"), "0.10000000");
  EXPECT_EQ(str("executedQty"), "0.10000000");
  EXPECT_EQ(str("origQuoteOrderQty"), "0.00000000");
  EXPECT_EQ(str("cummulativeQuoteQty"), "3000.10000000");
  EXPECT_EQ(str("status"), "FILLED");
  EXPECT_EQ(str("timeInForce"), "GTC");
  EXPECT_EQ(str("type"), "MARKET");
  EXPECT_EQ(str("side"), "BUY");
  EXPECT_EQ(str("selfTradePreventionMode"), "EXPIRE_MAKER");
  simdjson::dom::array fills = o["fills"].get_array().value();
  ASSERT_EQ(fills.size(), 1u);
  simdjson::dom::element f = fills.at(0).value();
  EXPECT_EQ(std::string(f["price"].get_string().value()), "30001.00000000");
  EXPECT_EQ(std::string(f["qty"].get_string().value()), "0.10000000");
  // This is 0.1 % of the 0.1 BTC received.
  EXPECT_EQ(std::string(f["commission"].get_string().value()), "0.00010000");
  EXPECT_EQ(std::string(f["commissionAsset"].get_string().value()), "BTC");
  // The trade id is an integer.
  EXPECT_TRUE(f["tradeId"].is_int64());

  // The record keeps the raw parameters without the signature.
  std::string orders = ex_.OrdersJson();
  // The record stores the quantity as it was sent ("0.1"), not formatted.
  EXPECT_NE(orders.find(R"("status":"FILLED")"), std::string::npos);
  EXPECT_NE(orders.find(R"("quantity":"0.1")"), std::string::npos);
  EXPECT_EQ(orders.find("signature"), std::string::npos);
}

TEST_F(RestTest, PricesFollowPushedTickers) {
  // BTCUSDC's quote is replaced with a bid of 20000 and an ask of 20002, each with quantity 1.
  ex_.SetQuotes({{"BTCUSDC", A("20000"), A("1"), A("20002"), A("1")}});
  // The sell fills at the new bid: 0.5 * 20000 = 10000 USDC before commission.
  ASSERT_EQ(Order("symbol=BTCUSDC&side=SELL&type=MARKET&quantity=0.5").status, 200);
  EXPECT_EQ(Balance("USDC"), "19990.00000000");  // 10000 + 10000 - 10 commission
  EXPECT_NE(ex_.BookTickerJson().find(R"({"symbol":"BTCUSDC","bidPrice":"20000.00000000","bidQty":"1.00000000",)"
                                      R"("askPrice":"20002.00000000","askQty":"1.00000000"})"),
            std::string::npos);
}

TEST(RestFeeInBnbTest, CommissionInBnbAtItsPrice) {
  // Options(true) makes the exchange take commission in BNB.
  Exchange ex(localx_test::SmallMarket(), localx_test::Options(true));
  RestAnswer a = HandleRest(ex, RestRequest{"POST", "/api/v3/order", std::string(localx_test::kKey),
                                            Signed("symbol=BTCUSDC&side=BUY&type=MARKET&quantity=0.1")});
  ASSERT_EQ(a.status, 200) << a.body;
  // 3000.1 USDC * 0.001 = 3.0001 USDC of fee, at BNB's ask 200.1: 0.01499300 BNB.
  EXPECT_NE(a.body.find(R"("commission":"0.01499300","commissionAsset":"BNB")"), std::string::npos) << a.body;
  auto b = ex.Balances();
  // The full 0.1 BTC is kept, since the fee was paid in BNB.
  EXPECT_EQ(FormatAmount(b["BTC"]), "1.10000000");
  // 100 - 0.014993 = 99.985007 BNB.
  EXPECT_EQ(FormatAmount(b["BNB"]), "99.98500700");
}

TEST_F(RestTest, FaultSwitches) {
  // Every order on the path gets a 503, and each answer carries a delay of 7 ms.
  ASSERT_EQ(Call("POST", "/admin/faults", R"({"fail-path":"/api/v3/order=503","delay-ms":7})").status, 200);
  RestAnswer a = Order("symbol=BTCUSDC&side=BUY&type=MARKET&quantity=0.001");
  EXPECT_EQ(a.status, 503);
  EXPECT_EQ(a.delay_ms, 7);
  // Other paths are unaffected.
  EXPECT_EQ(Call("GET", "/api/v3/ping").status, 200);
  // The failed order is recorded with its HTTP status.
  EXPECT_NE(ex_.OrdersJson().find(R"("status":"HTTP 503")"), std::string::npos);
  // A status of 0 clears the path.
  ASSERT_EQ(Call("POST", "/admin/faults", R"({"fail-path":"/api/v3/order=0","delay-ms":0})").status, 200);
  EXPECT_EQ(Order("symbol=BTCUSDC&side=BUY&type=MARKET&quantity=0.001").status, 200);
  // With a count, that many requests fail and then the path is answered again.
  ASSERT_EQ(Call("POST", "/admin/faults", R"({"fail-path":"/api/v3/order=400","fail-path-count":2})").status, 200);
  // Two failures come first, then normal answers.
  for (int expected : {400, 400, 200, 200})
    EXPECT_EQ(Order("symbol=BTCUSDC&side=BUY&type=MARKET&quantity=0.001").status, expected);
  // Once the count is used up, the path map is empty and the count is 0.
  EXPECT_NE(Call("GET", "/admin/faults").body.find(R"("fail-path":{},"fail-path-count":0)"), std::string::npos);
  // Unknown switches and negative delays are refused with 400.
  EXPECT_EQ(Call("POST", "/admin/faults", R"({"no-such-switch":1})").status, 400);
  EXPECT_EQ(Call("POST", "/admin/faults", R"({"delay-ms":-5})").status, 400);
  // A path's own delay adds to delay-ms on that path only.
  ASSERT_EQ(Call("POST", "/admin/faults", R"({"delay-path":"/api/v3/ticker/bookTicker=1500","delay-ms":7})").status,
            200);
  // The delays add: 1500 + 7 = 1507 ms.
  EXPECT_EQ(Call("GET", "/api/v3/ticker/bookTicker").delay_ms, 1507);
  EXPECT_EQ(Order("symbol=BTCUSDC&side=BUY&type=MARKET&quantity=0.001").delay_ms, 7);
  EXPECT_NE(Call("GET", "/admin/faults").body.find(R"("delay-path":{"/api/v3/ticker/bookTicker":1500})"),
            std::string::npos);
}

// POST replaces every balance: BTC was 1 before and is absent afterwards. GET lists assets in name
// order.
TEST_F(RestTest, AdminBalancesAndUnknownPaths) {
  ASSERT_EQ(Call("POST", "/admin/balances", R"({"USDC":"5","ETH":"0.5"})").status, 200);
  EXPECT_EQ(Call("GET", "/admin/balances").body, R"({"ETH":"0.50000000","USDC":"5.00000000"})");
  // Amounts must be JSON strings; a number is refused.
  EXPECT_EQ(Call("POST", "/admin/balances", R"({"USDC":5})").status, 400);
  EXPECT_EQ(Call("GET", "/api/v3/nothing").status, 404);
  // A ticker with missing fields is refused.
  EXPECT_EQ(Call("POST", "/admin/tickers", R"([{"symbol":"BTCUSDC","bidPrice":"1"}])").status, 400);
}

// Valid multi-byte sequences pass unchanged, while every byte of an invalid or cut-short sequence
// becomes one U+FFFD, as the replacement counts in the cases show.
TEST(JsonWriterTest, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    std::string in, out;
  } cases[] = {
      {"BTC\xE2\x82\xAC\xF0\x9F\x98\x80\xC3\xA9", "BTC\xE2\x82\xAC\xF0\x9F\x98\x80\xC3\xA9"},  // kept
      {"a\xFF" "b", "a" + r + "b"},                 // stray byte
      {"\x80", r},                                  // lone continuation byte
      {"\xC0\xAF", r + r},                          // overlong
      {"\xED\xA0\x80", r + r + r},                  // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},          // beyond U+10FFFF
      {"x\xE2\x82", "x" + r + r},                    // cut short
  };
  for (const Case& c : cases) {
    std::string out;
    // Escape appends to out.
    JsonWriter::Escape(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

TEST_F(RestTest, OrderRecordStaysJsonWhateverTheRequestBytes) {
  // Percent-decoding puts raw bytes into the symbol, one of them invalid UTF-8. The order is
  // refused but still recorded.
  Order("symbol=B%FFT%E2%82%ACC&side=BUY&type=MARKET&quantity=0.001");
  simdjson::dom::parser p;
  std::string_view symbol;
  ASSERT_EQ(p.parse(Call("GET", "/admin/orders").body).at(0)["symbol"].get_string().get(symbol), simdjson::SUCCESS);
  // The invalid byte becomes U+FFFD, and the valid multi-byte sequence after it is kept.
  EXPECT_EQ(symbol, "B\xEF\xBF\xBDT\xE2\x82\xAC" "C");
}

}  // namespace
}  // namespace localx
