// Decoding of REST responses, signing, error texts and the order dump.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "client/decode.h"
#include "client/event.h"
#include "client/records.h"
#include "client/sign.h"

namespace {

// Reads a whole fixture from the directory given at build time by VELMORA_DATA_DIR. A file that
// cannot be opened yields an empty string, so the decode that follows fails rather than the read.
std::string readData(const std::string& name) {
  std::ifstream in(std::string(VELMORA_DATA_DIR) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Pins SignHex to one fixed key, payload and 64-character hex digest (32 bytes), so any change to
// the signing or to the hex encoding shows up here.
TEST(Sign, KnownAnswer) {
  EXPECT_EQ(client::SignHex("NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j",
                            "symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTC&quantity=1&price=0.1&recvWindow=5000&"
                            "timestamp=1499827319559"),
            "c8db56825ae71d6d79447849e617115f4a920fa2acdcab2b053c4b2838bd6b71");
}

// The prepared key signs as the one-shot does: a key shorter than a block, one of exactly a
// block (the exchange's documented example) and one longer (hashed first); RFC 4231's answers.
TEST(Sign, PreparedKeyGivesTheSameSignatures) {
  struct Case {
    std::string key, payload, mac;
  };
  // The three keys are 4, 64 and 131 bytes long: below, at and above the 64-byte block.
  const Case cases[] = {
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j",
       "symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTC&quantity=1&price=0.1&recvWindow=5000&timestamp=1499827319559",
       "c8db56825ae71d6d79447849e617115f4a920fa2acdcab2b053c4b2838bd6b71"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  // Each Signer is built once and signs the same payload twice. The second result must match, so
  // signing must not alter the prepared key state. The one-shot SignHex must agree with both.
  for (const auto& k : cases) {
    client::Signer signer(k.key);
    EXPECT_EQ(signer.Hex(k.payload), k.mac) << k.payload;
    EXPECT_EQ(signer.Hex(k.payload), k.mac) << "signed twice";
    EXPECT_EQ(client::SignHex(k.key, k.payload), k.mac);
  }
}

// Letters, digits and points pass unchanged, while & becomes %26 and = becomes %3D, so a value
// cannot start a new parameter in the query.
TEST(Sign, QueryEscapeKeepsParametersApart) {
  EXPECT_EQ(client::QueryEscape("BTCUSDC"), "BTCUSDC");
  EXPECT_EQ(client::QueryEscape("0.00012"), "0.00012");
  EXPECT_EQ(client::QueryEscape("X&side=SELL"), "X%26side%3DSELL");
}

// Decodes the shipped exchange-information fixture. The count of 2292 ties the test to that file,
// and the first symbol is checked field by field.
TEST(Decode, ExchangeInfoSnapshot) {
  auto [info, err] = client::DecodeExchangeInfo(readData("exchangeinfo.json"));
  ASSERT_FALSE(err) << err.Text();
  ASSERT_EQ(info.Symbols.size(), 2292u);
  const client::SymbolInfo& eth = info.Symbols[0];
  EXPECT_EQ(eth.Symbol, "ETHBTC");
  EXPECT_EQ(eth.Status, "TRADING");
  EXPECT_EQ(eth.BaseAsset, "ETH");
  EXPECT_EQ(eth.QuoteAsset, "BTC");
  EXPECT_EQ(eth.BaseAssetPrecision, 8);
  EXPECT_EQ(eth.QuoteAssetPrecision, 8);
  // Indexing by FilterType lets each filter be looked up by kind. operator[] on an absent kind
  // inserts an empty Filter, so presence is checked with count where it matters.
  std::map<std::string, client::Filter> byType;
  for (const auto& f : eth.Filters) byType[f.FilterType] = f;
  ASSERT_EQ(byType.count("PRICE_FILTER"), 1u);
  // Prices and quantities stay as the exchange's exact strings, trailing zeros included.
  EXPECT_EQ(byType["PRICE_FILTER"].MinPrice, "0.00001000");
  EXPECT_EQ(byType["PRICE_FILTER"].MaxPrice, "922327.00000000");
  EXPECT_EQ(byType["PRICE_FILTER"].TickSize, "0.00001000");
  EXPECT_EQ(byType["LOT_SIZE"].MinQty, "0.00010000");
  EXPECT_EQ(byType["LOT_SIZE"].MaxQty, "100000.00000000");
  EXPECT_EQ(byType["LOT_SIZE"].StepSize, "0.00010000");
  EXPECT_EQ(byType["MARKET_LOT_SIZE"].MaxQty, "5598.55135291");
  // A step size of all zeros is kept as given rather than refused.
  EXPECT_EQ(byType["MARKET_LOT_SIZE"].StepSize, "0.00000000");
  // ICEBERG_PARTS is not one of the kept filter kinds, so decoding leaves it out of Filters.
  EXPECT_EQ(byType.count("ICEBERG_PARTS"), 0u);
  EXPECT_FALSE(client::NotionalOf(eth).empty());
  // Every decoded symbol must have a name and a status, which catches rows that decoded only
  // partly.
  for (const auto& s : info.Symbols) {
    ASSERT_FALSE(s.Symbol.empty());
    ASSERT_FALSE(s.Status.empty());
  }
}

// An older testnet snapshot, whose notional limit comes in MIN_NOTIONAL filters, must still
// decode.
TEST(Decode, OlderExchangeInfoWithMinNotional) {
  auto [info, err] = client::DecodeExchangeInfo(readData("exchangeinfo-2024-09-testnet.json"));
  ASSERT_FALSE(err) << err.Text();
  EXPECT_FALSE(info.Symbols.empty());
}

TEST(Decode, NotionalPrefersNotionalOverMinNotional) {
  // AAABBB gives one precision as a quoted number and one as a bare number, and carries an unknown
  // nested field. CCCDDD has both notional filter kinds, and NOTIONAL's 5.0 wins over
  // MIN_NOTIONAL's 10.0. EEEFFF has neither, so NotionalOf returns an empty string. Its minQty is
  // a bare 0.001 that is kept as text.
  const char* json = R"({"symbols":[
    {"symbol":"AAABBB","baseAssetPrecision":"6","quoteAssetPrecision":2,"extra":{"x":[1,2]},
     "filters":[{"filterType":"MIN_NOTIONAL","minNotional":"10.0","applyToMarket":true}]},
    {"symbol":"CCCDDD","filters":[{"filterType":"MIN_NOTIONAL","minNotional":"10.0"},
                                  {"filterType":"NOTIONAL","minNotional":"5.0","maxNotional":"9000"}]},
    {"symbol":"EEEFFF","filters":[{"filterType":"LOT_SIZE","minQty":0.001,"maxQty":"9","stepSize":"0.001"}]}]})";
  auto [info, err] = client::DecodeExchangeInfo(json);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_EQ(info.Symbols.size(), 3u);
  EXPECT_EQ(info.Symbols[0].BaseAssetPrecision, 6);
  EXPECT_EQ(info.Symbols[0].QuoteAssetPrecision, 2);
  EXPECT_EQ(client::NotionalOf(info.Symbols[0]), "10.0");
  EXPECT_EQ(client::NotionalOf(info.Symbols[1]), "5.0");
  EXPECT_EQ(client::NotionalOf(info.Symbols[2]), "");
  EXPECT_EQ(info.Symbols[2].Filters.at(0).MinQty, "0.001");
}

// The ticker fixture holds more than 1000 rows; only the first is compared field by field.
TEST(Decode, BookTickerSnapshot) {
  auto [tickers, err] = client::DecodeBookTickers(readData("bookticker.json"));
  ASSERT_FALSE(err) << err.Text();
  ASSERT_GT(tickers.size(), 1000u);
  EXPECT_EQ(tickers[0].Symbol, "ETHBTC");
  EXPECT_EQ(tickers[0].BidPrice, "0.05691000");
  EXPECT_EQ(tickers[0].BidQty, "32.94450000");
  EXPECT_EQ(tickers[0].AskPrice, "0.05692000");
  EXPECT_EQ(tickers[0].AskQty, "37.56150000");
}

TEST(Decode, Account) {
  // Decoding tolerates fields that are not read back, such as makerCommission, in front of and
  // between the kept ones.
  auto [acct, err] = client::DecodeAccount(R"({"makerCommission":10,"canTrade":true,"balances":[
      {"asset":"BTC","free":"0.00123000","locked":"0.00000000"},
      {"asset":"USDC","free":"100.50000000","locked":"1.00000000"}],"canWithdraw":false,"permissions":["SPOT"]})");
  ASSERT_FALSE(err) << err.Text();
  ASSERT_EQ(acct.Balances.size(), 2u);
  EXPECT_EQ(acct.Balances[0].Asset, "BTC");
  EXPECT_EQ(acct.Balances[0].Free, "0.00123000");
  EXPECT_EQ(acct.Balances[1].Locked, "1.00000000");
  EXPECT_TRUE(acct.CanTrade);
  EXPECT_FALSE(acct.CanWithdraw);
  EXPECT_EQ(acct.Permissions, std::vector<std::string>{"SPOT"});

  // What the key may do: absent means not allowed; a flag that is not a boolean is malformed.
  auto [bare, bareErr] = client::DecodeAccount(R"({"balances":[]})");
  ASSERT_FALSE(bareErr) << bareErr.Text();
  EXPECT_FALSE(bare.CanTrade);
  EXPECT_FALSE(bare.CanWithdraw);
  EXPECT_TRUE(bare.Permissions.empty());
  // A string where a boolean belongs fails the whole account instead of reading as false.
  EXPECT_TRUE(client::DecodeAccount(R"({"canWithdraw":"yes","balances":[]})").err);
}

// A complete order answer with every optional field set, an unknown nested field and two fills.
// The dump test below reuses it to check the order of the optional keys.
const char* kFullOrder = R"({"symbol":"ETHBTC","orderId":28,"orderListId":-1,"clientOrderId":"6gCrw2kRUAF9CvJDGP16IP",
 "transactTime":1507725176595,"price":"0.00000000","origQty":"10.00000000","executedQty":"10.00000000",
 "origQuoteOrderQty":"0.000000","cummulativeQuoteQty":"10.00000000","status":"FILLED","timeInForce":"GTC",
 "type":"MARKET","side":"SELL","workingTime":1507725176595,"selfTradePreventionMode":"NONE",
 "icebergQty":"1.00000000","preventedMatchId":7,"preventedQuantity":"1.20000000","stopPrice":"2.00000000",
 "strategyId":37463720,"strategyType":1000000,"trailingDelta":"10","trailingTime":-1,"unknownField":{"a":[1]},
 "fills":[{"price":"4000.00000000","qty":"1.00000000","commission":"4.00000000","commissionAsset":"USDT","tradeId":56},
          {"price":"3999.00000000","qty":"5.00000000","commission":"19.99500000","commissionAsset":"USDT","tradeId":57}]})";

TEST(Decode, FullOrderResponse) {
  auto [r, err] = client::DecodeOrderResponse(kFullOrder);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(r.Symbol, "ETHBTC");
  EXPECT_EQ(r.OrderID, 28);
  EXPECT_EQ(r.OrderListID, -1);
  EXPECT_EQ(r.ClientOrderID, "6gCrw2kRUAF9CvJDGP16IP");
  EXPECT_EQ(r.TransactTime, 1507725176595u);
  EXPECT_EQ(r.Price, "0.00000000");
  EXPECT_EQ(r.OrigQuantity, "10.00000000");
  // ExecutedQty and CummulativeQuoteQty are read through accessor calls, unlike the other fields.
  EXPECT_EQ(r.ExecutedQty(), "10.00000000");
  EXPECT_EQ(r.OrigQuoteOrderQuantity, "0.000000");
  EXPECT_EQ(r.CummulativeQuoteQty(), "10.00000000");
  EXPECT_EQ(r.Status, "FILLED");
  EXPECT_EQ(r.TimeInForce, "GTC");
  EXPECT_EQ(r.Type, "MARKET");
  EXPECT_EQ(r.Side, "SELL");
  EXPECT_EQ(r.WorkingTime, 1507725176595u);
  EXPECT_EQ(r.SelfTradePreventionMode, "NONE");
  EXPECT_EQ(r.IcebergQuantity, "1.00000000");
  EXPECT_EQ(r.PreventedMatchID, 7);
  EXPECT_EQ(r.PreventedQuantity, "1.20000000");
  EXPECT_EQ(r.StopPrice, "2.00000000");
  EXPECT_EQ(r.StrategyID, 37463720);
  EXPECT_EQ(r.StrategyType, 1000000);
  EXPECT_EQ(r.TrailingDelta, "10");
  // TrailingTime and OrderListID must keep -1, so both decode as signed values.
  EXPECT_EQ(r.TrailingTime, -1);
  ASSERT_EQ(r.Fills.size(), 2u);
  EXPECT_EQ(r.Fills[1].Price, "3999.00000000");
  EXPECT_EQ(r.Fills[1].Quantity, "5.00000000");
  EXPECT_EQ(r.Fills[1].Commission, "19.99500000");
  EXPECT_EQ(r.Fills[1].CommissionAsset, "USDT");
  EXPECT_EQ(r.Fills[1].TradeID, 57);
}

TEST(Dump, OptionalFieldsLeftOutWhenEmpty) {
  auto [r, err] = client::DecodeOrderResponse(R"({"symbol":"BNB<BTC","orderId":1,"orderListId":-1,
    "clientOrderId":"x","transactTime":5,"price":"0.0","origQty":"1.0","executedQty":"1.0",
    "cummulativeQuoteQty":"2.0","status":"FILLED","timeInForce":"GTC","type":"MARKET","side":"BUY",
    "workingTime":5,"selfTradePreventionMode":"NONE",
    "fills":[{"price":"2.0","qty":"1.0","commission":"0.001","commissionAsset":"BNB","tradeId":9}]})");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(client::IndentedJSON(r),
            "{\n"
            "\t\"symbol\": \"BNB\\u003cBTC\",\n"
            "\t\"orderId\": 1,\n"
            "\t\"orderListId\": -1,\n"
            "\t\"clientOrderId\": \"x\",\n"
            "\t\"transactTime\": 5,\n"
            "\t\"price\": \"0.0\",\n"
            "\t\"origQty\": \"1.0\",\n"
            "\t\"executedQty\": \"1.0\",\n"
            "\t\"cummulativeQuoteQty\": \"2.0\",\n"
            "\t\"status\": \"FILLED\",\n"
            "\t\"timeInForce\": \"GTC\",\n"
            "\t\"type\": \"MARKET\",\n"
            "\t\"side\": \"BUY\",\n"
            "\t\"workingTime\": 5,\n"
            "\t\"selfTradePreventionMode\": \"NONE\",\n"
            "\t\"fills\": [\n"
            "\t\t{\n"
            "\t\t\t\"price\": \"2.0\",\n"
            "\t\t\t\"qty\": \"1.0\",\n"
            "\t\t\t\"commission\": \"0.001\",\n"
            "\t\t\t\"commissionAsset\": \"BNB\",\n"
            "\t\t\t\"tradeId\": 9\n"
            "\t\t}\n"
            "\t]\n"
            "}");
}

// With every optional field present, each key must appear after the one before it. Each search
// starts where the previous key was found, so a key placed earlier in the dump is not found and
// the test stops on it.
TEST(Dump, OptionalFieldsPresentInOrder) {
  auto [r, err] = client::DecodeOrderResponse(kFullOrder);
  ASSERT_FALSE(err);
  std::string dump = client::IndentedJSON(r);
  std::vector<std::string> keys = {"\"selfTradePreventionMode\"", "\"icebergQty\": \"1.00000000\"",
                                   "\"preventedMatchId\": 7", "\"preventedQuantity\"", "\"stopPrice\"",
                                   "\"strategyId\": 37463720", "\"strategyType\": 1000000",
                                   "\"trailingDelta\": \"10\"", "\"trailingTime\": -1", "\"fills\""};
  size_t pos = 0;
  for (const auto& k : keys) {
    size_t at = dump.find(k, pos);
    ASSERT_NE(at, std::string::npos) << k;
    pos = at;
  }
  // isIsolated never appears. origQuoteOrderQty is also left out of the dump, although the answer
  // carried it.
  EXPECT_EQ(dump.find("isIsolated"), std::string::npos);
  EXPECT_EQ(dump.find("origQuoteOrderQty"), std::string::npos);
}

// Each body is bad in its own way: empty, unclosed, a number as symbol, HTML, two documents back
// to back, and trailing text after a valid object. Both decoders must refuse every one.
TEST(Decode, MalformedBodiesAreErrors) {
  for (const char* body : {"", "{", "[1,2", "{\"symbols\":[{\"symbol\":5}", "<html>bad gateway</html>",
                           "{\"symbols\":[]} {\"symbols\":[]}", "{} trailing"}) {
    EXPECT_TRUE(client::DecodeExchangeInfo(body).err) << body;
    EXPECT_TRUE(client::DecodeOrderResponse(body).err) << body;
  }
}

// A JSON error body gives "code=..., msg=... (HTTP n)". A body that is not such JSON, like the 502
// page, falls back to naming only the status.
TEST(Errors, ExchangeErrorBodyGivesCodeAndMessage) {
  struct Case {
    unsigned status;
    const char* body;
    const char* text;
  } cases[] = {
      {400, R"({"code":-1013,"msg":"Filter failure: LOT_SIZE"})", "code=-1013, msg=Filter failure: LOT_SIZE (HTTP 400)"},
      {401, R"({"code":-1022,"msg":"Signature for this request is not valid."})",
       "code=-1022, msg=Signature for this request is not valid. (HTTP 401)"},
      {429, R"({"code":-1003,"msg":"Too many requests."})", "code=-1003, msg=Too many requests. (HTTP 429)"},
      {502, "<html>Bad Gateway</html>", "HTTP status 502"},
  };
  for (const auto& c : cases) EXPECT_EQ(client::HTTPStatusError(c.status, c.body).Text(), c.text);
}

// In these cases a body that begins like JSON, after any leading whitespace, passes whatever its
// content type. Any other body is named by status and media type. The media type is cut before its
// parameters and before the control bytes and header-like text in the last case, and an empty type
// reads as "no content type".
TEST(Errors, AnswerThatIsNotJSONIsNamedByStatusAndMediaType) {
  struct Case {
    const char* contentType;
    const char* body;
    const char* text;  // "" for no error
  } cases[] = {
      {"application/json;charset=UTF-8", "{\"symbols\":[]}", ""},
      {"application/json", " \r\n[1]", ""},
      {"text/plain", "{broken", ""},  // starts like JSON: its decoder reports what is wrong
      {"text/html; charset=utf-8", "<html>Bad Gateway</html>", "answer is not JSON (HTTP 200, text/html)"},
      {"", "", "answer is not JSON (HTTP 200, no content type)"},
      {"text/html\x1b[2J\r\nX: y", "oops", "answer is not JSON (HTTP 200, text/html)"},
  };
  for (const auto& c : cases) {
    auto err = client::CheckJSONAnswer(200, c.contentType, c.body);
    EXPECT_EQ(err ? err.Text() : "", c.text) << c.body;
  }
}

TEST(Event, SingleAndCombinedForms) {
  // One parser serves every case in turn, so a failed decode must not leave it unusable for the
  // next message.
  simdjson::ondemand::parser parser;
  struct Case {
    std::string msg;
    bool combined;
    bool ok;
  } cases[] = {
      {R"({"u":400900217,"s":"BNBUSDT","b":"25.35190000","B":"31.21000000","a":"25.36520000","A":"40.66000000"})",
       false, true},
      {R"({"stream":"bnbusdt@bookTicker","data":{"u":400900217,"s":"BNBUSDT","b":"25.35190000","B":"31.21000000","a":"25.36520000","A":"40.66000000"}})",
       true, true},
      {R"({"u":400900217,"s":"BNBUSDT","b":"25.35190000","B":"31.21000000","a":"25.36520000","A":"40.66000000"})",
       true, false},
      {R"({"u":1,"s":"BNBUSDT","b":"1"})", false, false},
      {R"({"u":"x","s":"BNBUSDT","b":"1","B":"1","a":"1","A":"1"})", false, false},
      {"{not json", false, false},
      {R"({"u":1,"s":"BNBUSDT","b":"1","B":"1","a":"1","A":"1"} {"u":2})", false, false},
      {R"({"stream":"bnbusdt@bookTicker","data":{"u":1,"s":"BNBUSDT","b":"1","B":"1","a":"1","A":"1"}}x)", true,
       false},
  };
  for (const auto& c : cases) {
    // simdjson may read past the end of the text, so each message gets SIMDJSON_PADDING spare
    // bytes. The decoder receives both the message length and the padded capacity.
    std::string padded = c.msg + std::string(simdjson::SIMDJSON_PADDING, ' ');
    client::BookTickerEvent ev;
    auto err = client::DecodeBookTickerEvent(parser, padded.data(), c.msg.size(), padded.size(), c.combined, ev);
    EXPECT_EQ(!err, c.ok) << c.msg;
    if (c.ok) {
      // Only the cases that parse carry update ID 400900217 and these prices, so one set of
      // expectations serves them all.
      EXPECT_EQ(ev.UpdateID, 400900217);
      EXPECT_EQ(ev.Symbol, "BNBUSDT");
      EXPECT_EQ(ev.BidPrice, "25.35190000");
      EXPECT_EQ(ev.BidQty, "31.21000000");
      EXPECT_EQ(ev.AskPrice, "25.36520000");
      EXPECT_EQ(ev.AskQty, "40.66000000");
    }
  }
}

}  // namespace

namespace {

// A price or quantity the exchange would never send makes the whole message malformed, in
// the stream event, the account, the order answer and the trade list alike (the exchange
// information and the price snapshot leave out the row instead: below).
TEST(Decode, PricesAndQuantitiesOnlyAsPlainDecimals) {
  // Each malformed number is set, in turn, into each of the four price and quantity fields of a
  // stream event. The same value is then tried in an account balance, an order's executed
  // quantity, a fill commission and a trade quantity.
  simdjson::ondemand::parser parser;
  for (const char* bad : {"1e5", "-1", "+1", "", " 1", "1.", ".5", "nan", "0x10", "1,5"}) {
    SCOPED_TRACE(bad);
    const std::string v = bad;
    for (const char* field : {"b", "B", "a", "A"}) {
      std::string fields[] = {"25.35", "31.21", "25.36", "40.66"};
      // The letter's position in "bBaA" picks which value to replace; for example, 'a' is index 2,
      // the ask price.
      fields[std::string("bBaA").find(field[0])] = v;
      std::string msg = R"({"u":1,"s":"BNBUSDT","b":")" + fields[0] + R"(","B":")" + fields[1] + R"(","a":")" +
                        fields[2] + R"(","A":")" + fields[3] + R"("})";
      std::string padded = msg + std::string(simdjson::SIMDJSON_PADDING, ' ');
      client::BookTickerEvent ev;
      // DecodeBookTickerEvent returns the error itself, so a true result means the message was
      // refused.
      EXPECT_TRUE(client::DecodeBookTickerEvent(parser, padded.data(), msg.size(), padded.size(), false, ev)) << msg;
    }
    EXPECT_TRUE(client::DecodeAccount(R"({"balances":[{"asset":"BTC","free":")" + v + R"(","locked":"0"}]})").err);
    EXPECT_TRUE(client::DecodeOrderResponse(R"({"symbol":"X","executedQty":")" + v + R"(","cummulativeQuoteQty":"1"})")
                    .err);
    EXPECT_TRUE(client::DecodeOrderResponse(R"({"symbol":"X","executedQty":"1","fills":[{"price":"1","qty":"1",)"
                                            R"("commission":")" + v + R"(","commissionAsset":"BNB"}]})")
                    .err);
    EXPECT_TRUE(client::DecodeTrades(R"([{"symbol":"X","id":1,"orderId":2,"price":"1","qty":")" + v +
                                     R"(","commission":"0","commissionAsset":"X"}])")
                    .err);
  }
  // Number literals in plain form are still taken.
  auto [t, err] = client::DecodeBookTickers(R"([{"symbol":"X","bidPrice":0.5,"bidQty":"1","askPrice":"2","askQty":"1"}])");
  ASSERT_FALSE(err) << err.Text();
  // The bare literal 0.5 comes back as the string "0.5".
  EXPECT_EQ(t.at(0).BidPrice, "0.5");
}

// One bad number in the exchange information or the price snapshot leaves out its row only:
// the symbol or ticker is named, everything else is kept. A document that is not JSON at all
// still fails whole.
TEST(Decode, BadNumberLeavesOutItsRowOnly) {
  // Each as the JSON value of one number of the row.
  for (const std::string bad : {R"("1e5")", R"("-1")", R"("")", R"(" 1")", R"("1.")", R"("nan")", R"("0x10")", "-1",
                                "1e5", "null", "true", R"({"x":[1,{"y":2}]})", "[1,2]"}) {
    SCOPED_TRACE(bad);
    // The skip list starts with a stale name, to show the decoder replaces the list rather than
    // appending to it: afterwards only BADUSDC remains.
    std::vector<std::string> skipped{"stale"};
    // Only BADUSDC's bidQty takes the bad value; the rows before and after it are valid and must
    // survive.
    auto [tickers, err] = client::DecodeBookTickers(
        R"([{"symbol":"AAAUSDC","bidPrice":"1","bidQty":"1","askPrice":"2","askQty":"1"},)"
        R"({"symbol":"BADUSDC","bidPrice":"1","bidQty":)" + bad + R"(,"askPrice":"2","askQty":"1"},)"
        R"({"symbol":"CCCUSDC","bidPrice":"3","bidQty":"1","askPrice":"4","askQty":"1"}])",
        &skipped);
    ASSERT_FALSE(err) << err.Text();
    ASSERT_EQ(tickers.size(), 2u);
    EXPECT_EQ(tickers[0].Symbol, "AAAUSDC");
    EXPECT_EQ(tickers[1].Symbol, "CCCUSDC");
    EXPECT_EQ(tickers[1].AskPrice, "4");
    EXPECT_EQ(skipped, std::vector<std::string>{"BADUSDC"});

    // BADUSDC carries the bad value in a kept LOT_SIZE filter and PRCUSDC in its precision.
    // CCCUSDC carries it in a filter kind that is not kept, which must not cost the row.
    auto [info, infoErr] = client::DecodeExchangeInfo(
        R"({"symbols":[{"symbol":"AAAUSDC","filters":[{"filterType":"LOT_SIZE","stepSize":"0.1"}]},)"
        R"({"symbol":"BADUSDC","filters":[{"filterType":"PRICE_FILTER","tickSize":"0.01"},)"
        R"({"filterType":"LOT_SIZE","minQty":"1","stepSize":)" + bad + R"(}]},)"
        R"({"symbol":"PRCUSDC","baseAssetPrecision":)" + bad + R"(,"filters":[]},)"
        // A filter of a kind that is not kept may hold anything.
        R"({"symbol":"CCCUSDC","filters":[{"filterType":"ICEBERG_PARTS","minPrice":)" + bad + R"(},)"
        R"({"filterType":"NOTIONAL","minNotional":"5"}]}]})");
    ASSERT_FALSE(infoErr) << infoErr.Text();
    // A null precision reads as 0, as it always has; every other value leaves PRCUSDC out.
    const bool nullPrecision = bad == "null";
    std::vector<std::string> kept;
    for (const auto& sym : info.Symbols) kept.push_back(sym.Symbol);
    const std::vector<std::string> wantKept =
        nullPrecision ? std::vector<std::string>{"AAAUSDC", "PRCUSDC", "CCCUSDC"}
                      : std::vector<std::string>{"AAAUSDC", "CCCUSDC"};
    const std::vector<std::string> wantSkipped =
        nullPrecision ? std::vector<std::string>{"BADUSDC"} : std::vector<std::string>{"BADUSDC", "PRCUSDC"};
    EXPECT_EQ(kept, wantKept);
    // CCCUSDC is last in every case, and its NOTIONAL filter still gives 5 despite the ignored
    // filter before it.
    EXPECT_EQ(client::NotionalOf(info.Symbols.back()), "5");
    // Skipped names come in document order, BADUSDC before PRCUSDC.
    EXPECT_EQ(info.Skipped, wantSkipped);
  }
  // A ticker without one of its numbers, or without a name, is left out too (named by place).
  std::vector<std::string> skipped;
  // The first row lacks askQty and is named by its symbol. The second has no symbol and a bad
  // askQty, so it is named by its 1-based position, "row 2".
  auto [tickers, err] = client::DecodeBookTickers(
      R"([{"symbol":"AAAUSDC","bidPrice":"1","bidQty":"1","askPrice":"2"},)"
      R"({"bidPrice":"1","bidQty":"1","askPrice":"2","askQty":"x"}])",
      &skipped);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_TRUE(tickers.empty());
  EXPECT_EQ(skipped, (std::vector<std::string>{"AAAUSDC", "row 2"}));
  // Broken JSON is still an error, and names nothing.
  EXPECT_TRUE(client::DecodeBookTickers(R"([{"symbol":"X","bidPrice":"1e5",)", &skipped).err);
  EXPECT_TRUE(skipped.empty());
  // Unclosed JSON in the exchange information fails the whole decode, unlike a bad value inside a
  // complete document.
  EXPECT_TRUE(client::DecodeExchangeInfo(R"({"symbols":[{"symbol":"X","baseAssetPrecision":"x"})").err);
}

// The second trade omits orderListId, and its null isBestMatch reads as false.
TEST(Decode, TradesOfAnOrder) {
  auto [trades, err] = client::DecodeTrades(R"([
    {"symbol":"BNBBTC","id":28457,"orderId":100234,"orderListId":-1,"price":"4.00000100","qty":"12.00000000",
     "quoteQty":"48.000012","commission":"10.10000000","commissionAsset":"BNB","time":1499865549590,
     "isBuyer":true,"isMaker":false,"isBestMatch":true},
    {"symbol":"BNBBTC","id":28458,"orderId":100234,"price":"4.1","qty":"1","quoteQty":"4.1","commission":"0.001",
     "commissionAsset":"BTC","time":1499865549591,"isBuyer":false,"isMaker":true,"isBestMatch":null}])");
  ASSERT_FALSE(err) << err.Text();
  ASSERT_EQ(trades.size(), 2u);
  EXPECT_EQ(trades[0].Symbol, "BNBBTC");
  EXPECT_EQ(trades[0].ID, 28457);
  EXPECT_EQ(trades[0].OrderID, 100234);
  EXPECT_EQ(trades[0].Price, "4.00000100");
  EXPECT_EQ(trades[0].Quantity, "12.00000000");
  EXPECT_EQ(trades[0].QuoteQuantity, "48.000012");
  EXPECT_EQ(trades[0].Commission, "10.10000000");
  EXPECT_EQ(trades[0].CommissionAsset, "BNB");
  EXPECT_EQ(trades[0].Time, 1499865549590u);
  EXPECT_TRUE(trades[0].IsBuyer);
  EXPECT_FALSE(trades[0].IsMaker);
  EXPECT_TRUE(trades[0].IsBestMatch);
  EXPECT_EQ(trades[1].CommissionAsset, "BTC");
  EXPECT_TRUE(trades[1].IsMaker);
  EXPECT_FALSE(trades[1].IsBestMatch);
  // An empty array is a valid, empty list.
  EXPECT_TRUE(client::DecodeTrades("[]").ok());
  // The list must be a JSON array. An error object such as {"code":-1} is refused rather than read
  // as zero trades.
  EXPECT_TRUE(client::DecodeTrades(R"({"code":-1})").err) << "an object is not a trade list";
}

}  // namespace
