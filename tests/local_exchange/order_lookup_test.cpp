// Client order ids on placement, the record of them, GET /api/v3/order and GET /api/v3/myTrades.
#include <gtest/gtest.h>

#include <regex>

#include "fixture.h"

namespace localx {
namespace {

using localx_test::Code;
using localx_test::Text;

// Each test gets a fresh exchange, so order ids start again at 1 and the tests can name orders by
// the sequence in which they placed them. rest_ is declared after ex_ because members are built in
// declaration order, and rest_ is bound to ex_ when it is constructed.
class OrderLookupTest : public ::testing::Test {
 protected:
  Exchange ex_{localx_test::SmallMarket(), localx_test::Options()};
  localx_test::RestCaller rest_{ex_};
  // This small market buy of 0.001 BTC is used throughout; it costs about 30 USDC at the ask.
  const std::string buy_ = "symbol=BTCUSDC&side=BUY&type=MARKET&quantity=0.001";
};

// One order is placed per case, in sequence. The exchange's order record must then hold one entry
// per request in that same sequence, refused requests included.
TEST_F(OrderLookupTest, ClientOrderIdIsCheckedEchoedAndRecorded) {
  const std::string bad_id_msg =
      "Illegal characters found in parameter 'newClientOrderId'; legal range is '^[a-zA-Z0-9-_]{1,36}$'.";
  struct Case {
    const char* name;
    std::string id_param;  // appended to the order's parameters
    int status;
    std::string echoed;  // "" : a generated id is expected
  } cases[] = {
      {"letters, digits, dash, underscore", "&newClientOrderId=vm-0001_AbZ", 200, "vm-0001_AbZ"},
      {"36 characters", "&newClientOrderId=" + std::string(36, 'x'), 200, std::string(36, 'x')},
      {"absent", "", 200, ""},
      {"empty counts as absent", "&newClientOrderId=", 200, ""},
      {"37 characters", "&newClientOrderId=" + std::string(37, 'x'), 400, ""},
      {"a dot", "&newClientOrderId=a.b", 400, ""},
      {"a space", "&newClientOrderId=a+b", 400, ""},
  };
  // Generated ids are collected here, so if the exchange generates the same id twice, insert
  // returns false and the check fails.
  std::set<std::string> generated;
  // There is one entry per case, with "-" for a refused one, so index i lines up with cases[i] and
  // with the i-th record read back below.
  std::vector<std::string> answered;  // "clientOrderId/orderId" of each answer
  for (const Case& c : cases) {
    RestAnswer a = rest_.Order(buy_ + c.id_param);
    ASSERT_EQ(a.status, c.status) << c.name << ": " << a.body;
    // A refused id gets the same -1100 answer whatever was wrong with it: too long, a dot or a
    // space.
    if (c.status != 200) {
      EXPECT_EQ(a.body, ErrorJson(-1100, bad_id_msg)) << c.name;
      // The placeholder is never compared; it only keeps the indexes aligned.
      answered.push_back("-");
      continue;
    }
    std::string id = Text(a.body, "clientOrderId");
    // A non-empty echoed value means the id was sent and must come back unchanged. The absent and
    // empty cases both expect an id made by the exchange.
    if (!c.echoed.empty()) {
      EXPECT_EQ(id, c.echoed) << c.name;
    } else {
      EXPECT_TRUE(ValidClientOrderId(id)) << c.name << ": " << id;
      EXPECT_TRUE(generated.insert(id).second) << c.name << ": generated twice: " << id;
    }
    simdjson::dom::parser p;
    // The body is parsed again here; value() throws if orderId is missing or is not an integer.
    answered.push_back(id + "/" + std::to_string(p.parse(a.body)["orderId"].get_int64().value()));
  }
  // Every request is recorded with the client order id it was answered with;
  // a refused one keeps the id as sent and has no order id.
  std::string orders = ex_.OrdersJson();
  // The pattern needs clientOrderId to be followed immediately by orderId in each record. A record
  // with other keys between them would not match, and the size check below would fail.
  std::regex record(R"re("clientOrderId":"([^"]*)","orderId":(\d+))re");
  std::vector<std::string> recorded;
  for (auto it = std::sregex_iterator(orders.begin(), orders.end(), record); it != std::sregex_iterator(); ++it)
    recorded.push_back((*it)[1].str() + "/" + (*it)[2].str());
  // Seven cases give seven records, because the three refused requests are recorded as well.
  ASSERT_EQ(recorded.size(), std::size(cases)) << orders;
  for (size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].status == 200) {
      EXPECT_EQ(recorded[i], answered[i]) << cases[i].name;
    }
  }
  // Case 5 is "a dot". Refused orders carry orderId 0.
  EXPECT_EQ(recorded[5], "a.b/0");
  // Case 6 sent "a+b" form-encoded, and the record stores the id decoded, with a space.
  EXPECT_EQ(recorded[6], "a b/0");
}

// The two accepted orders get ids 1 and 2. The refused third is recorded with orderId 0, so id 99
// and the client id "refused" both find nothing.
TEST_F(OrderLookupTest, LookupByClientIdOrOrderId) {
  ASSERT_EQ(rest_.Order(buy_ + "&newClientOrderId=first").status, 200);
  ASSERT_EQ(rest_.Order("symbol=ETHBTC&side=SELL&type=MARKET&quantity=2&newClientOrderId=second").status, 200);
  // Refused (30001 USDC is more than the account holds): never on the book.
  ASSERT_EQ(rest_.Order("symbol=BTCUSDC&side=BUY&type=MARKET&quantity=1&newClientOrderId=refused").status, 400);
  // Every miss gets this same -2013 answer: an unknown id, another symbol's order, a refused
  // order, or an orderId and a client id that name different orders.
  const std::string gone = ErrorJson(-2013, "Order does not exist.");
  struct Case {
    std::string query;
    int status;
    std::string want;  // the expected clientOrderId, or the whole error answer
  } cases[] = {
      {"symbol=BTCUSDC&origClientOrderId=first", 200, "first"},
      {"symbol=BTCUSDC&orderId=1", 200, "first"},
      {"symbol=ETHBTC&orderId=2", 200, "second"},
      {"symbol=BTCUSDC&orderId=1&origClientOrderId=first", 200, "first"},
      {"symbol=BTCUSDC&orderId=1&origClientOrderId=second", 400, gone},
      {"symbol=ETHBTC&origClientOrderId=first", 400, gone},  // another symbol's order
      {"symbol=BTCUSDC&origClientOrderId=never-sent", 400, gone},
      {"symbol=BTCUSDC&origClientOrderId=refused", 400, gone},
      {"symbol=BTCUSDC&orderId=99", 400, gone},
      {"symbol=BTCUSDC&orderId=x1", 400,
       ErrorJson(-1100, "Illegal characters found in parameter 'orderId'; legal range is '^[0-9]{1,20}$'.")},
      {"symbol=NOPE&orderId=1", 400, ErrorJson(-1121, "Invalid symbol.")},
      {"orderId=1", 400,
       ErrorJson(-1102, "Mandatory parameter 'symbol' was not sent, was empty/null, or malformed.")},
      {"symbol=BTCUSDC", 400,
       ErrorJson(-1102, "Param 'origClientOrderId' or 'orderId' must be sent, but both were empty/null!")},
  };
  // When both orderId and origClientOrderId are given, they must name the same order, so id 1 with
  // "second" is a miss.
  for (const Case& c : cases) {
    RestAnswer a = rest_.Get("/api/v3/order", c.query);
    EXPECT_EQ(a.status, c.status) << c.query << ": " << a.body;
    // A success is compared by its clientOrderId only; a refusal is compared by its whole body,
    // code and message.
    std::string got = c.status == 200 ? Text(a.body, "clientOrderId") : a.body;
    EXPECT_EQ(got, c.want) << c.query;
  }
  // Signed like every account request.
  const std::string query = "/api/v3/order?" + localx_test::Signed("symbol=BTCUSDC&orderId=1");
  // A valid signature sent without any API key still gets -2015.
  EXPECT_EQ(Code(rest_.Call("GET", query, "", std::nullopt)), -2015);
  // With the key present but the request signed with secret "x", the signature does not match,
  // giving -1022.
  EXPECT_EQ(Code(rest_.Call("GET", "/api/v3/order?" + localx_test::Signed("symbol=BTCUSDC&orderId=1", "x"))), -1022);
}

TEST_F(OrderLookupTest, LookupAnswersInTheExchangesQueryForm) {
  RestAnswer placed = rest_.Order("symbol=BTCUSDC&side=BUY&type=MARKET&quantity=0.1&newClientOrderId=q1");
  ASSERT_EQ(placed.status, 200) << placed.body;
  RestAnswer a = rest_.Get("/api/v3/order", "symbol=BTCUSDC&origClientOrderId=q1");
  ASSERT_EQ(a.status, 200) << a.body;
  simdjson::dom::parser p;
  simdjson::dom::object o;
  // get() returns an error code, so ASSERT_FALSE means the body parsed as a JSON object.
  ASSERT_FALSE(p.parse(a.body).get_object().get(o));
  std::vector<std::string> keys;
  // simdjson iterates an object in document order, so this list checks the order of the keys as
  // well as their names.
  for (auto f : o) keys.emplace_back(f.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"symbol", "orderId", "orderListId", "clientOrderId", "price", "origQty",
                                            "executedQty", "cummulativeQuoteQty", "status", "timeInForce", "type",
                                            "side", "stopPrice", "icebergQty", "time", "updateTime", "isWorking",
                                            "workingTime", "origQuoteOrderQty", "selfTradePreventionMode"}));
  EXPECT_EQ(Text(a.body, "status"), "FILLED");
  EXPECT_EQ(Text(a.body, "side"), "BUY");
  EXPECT_EQ(Text(a.body, "origQty"), "0.10000000");
  EXPECT_EQ(Text(a.body, "executedQty"), "0.10000000");
  EXPECT_EQ(Text(a.body, "cummulativeQuoteQty"), "3000.10000000");  // at the ask, 30001
  // Each value is read straight after its own parse, because parsing again with the same parser
  // invalidates elements from the previous parse.
  int64_t order_id = p.parse(placed.body)["orderId"].get_int64().value();
  int64_t transact = p.parse(placed.body)["transactTime"].get_int64().value();
  EXPECT_EQ(p.parse(a.body)["orderId"].get_int64().value(), order_id);
  // Both time and updateTime of the lookup must equal the transactTime of the placement answer.
  EXPECT_EQ(p.parse(a.body)["time"].get_int64().value(), transact);
  EXPECT_EQ(p.parse(a.body)["updateTime"].get_int64().value(), transact);
}

// GET /api/v3/myTrades answers the exchange's trade list: each filled order's trade with its
// price, quantities and commission, the trades of one order when orderId is given.
TEST_F(OrderLookupTest, TradesOfTheAccountInTheExchangesForm) {
  // The orders get ids 1 (BTCUSDC buy), 2 (ETHBTC sell) and 3 (BTCUSDC sell). The table below
  // relies on that numbering.
  ASSERT_EQ(rest_.Order(buy_ + "&newClientOrderId=t1").status, 200);
  ASSERT_EQ(rest_.Order("symbol=ETHBTC&side=SELL&type=MARKET&quantity=2").status, 200);
  ASSERT_EQ(rest_.Order("symbol=BTCUSDC&side=SELL&type=MARKET&quantity=0.001").status, 200);
  RestAnswer a = rest_.Get("/api/v3/myTrades", "symbol=BTCUSDC&orderId=1");
  ASSERT_EQ(a.status, 200) << a.body;
  simdjson::dom::parser p;
  simdjson::dom::array trades;
  ASSERT_FALSE(p.parse(a.body).get_array().get(trades)) << a.body;
  // Order 1 filled in exactly one trade.
  ASSERT_EQ(trades.size(), 1u);
  simdjson::dom::object t = trades.at(0).get_object().value();
  std::vector<std::string> keys;
  for (auto f : t) keys.emplace_back(f.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"symbol", "id", "orderId", "orderListId", "price", "qty", "quoteQty",
                                            "commission", "commissionAsset", "time", "isBuyer", "isMaker",
                                            "isBestMatch"}));
  auto text = [&](const char* key) { return std::string(t[key].get_string().value()); };
  EXPECT_EQ(text("symbol"), "BTCUSDC");
  EXPECT_EQ(t["orderId"].get_int64().value(), 1);
  EXPECT_EQ(text("price"), "30001.00000000");
  EXPECT_EQ(text("qty"), "0.00100000");
  // 0.001 * 30001 = 30.001 USDC.
  EXPECT_EQ(text("quoteQty"), "30.00100000");
  EXPECT_EQ(text("commission"), "0.00000100");  // 0.1 % of the BTC bought
  EXPECT_EQ(text("commissionAsset"), "BTC");
  // Order 1 was a BUY that took the ask, so the account is the buyer and not the maker.
  EXPECT_TRUE(t["isBuyer"].get_bool().value());
  EXPECT_FALSE(t["isMaker"].get_bool().value());

  // Without orderId, every trade of the symbol is listed, here 1 then 3. An orderId belonging to
  // another symbol, or a symbol with no trades, gives an empty list with status 200, unlike the
  // -2013 of the order lookup.
  struct Case {
    std::string query;
    int status;
    std::vector<int64_t> orders;  // orderId of each trade answered
  } cases[] = {
      {"symbol=BTCUSDC", 200, {1, 3}},
      {"symbol=BTCUSDC&orderId=3", 200, {3}},
      {"symbol=BTCUSDC&orderId=2", 200, {}},  // ETHBTC's order
      {"symbol=BNBUSDC", 200, {}},
      {"symbol=NOPE", 400, {}},
      {"orderId=1", 400, {}},
      {"symbol=BTCUSDC&orderId=1x", 400, {}},
  };
  for (const Case& c : cases) {
    RestAnswer r = rest_.Get("/api/v3/myTrades", c.query);
    EXPECT_EQ(r.status, c.status) << c.query << ": " << r.body;
    // Refusals are checked by status only.
    if (c.status != 200) continue;
    std::vector<int64_t> got;
    simdjson::dom::array list;
    // Every accepted answer must be a JSON array, even an empty one.
    ASSERT_FALSE(p.parse(r.body).get_array().get(list)) << r.body;
    for (auto e : list) got.push_back(e["orderId"].get_int64().value());
    EXPECT_EQ(got, c.orders) << c.query;
  }
  // Signed like every account request.
  EXPECT_EQ(Code(rest_.Call("GET", "/api/v3/myTrades?" + localx_test::Signed("symbol=BTCUSDC"), "", std::nullopt)),
            -2015);
}

}  // namespace
}  // namespace localx
