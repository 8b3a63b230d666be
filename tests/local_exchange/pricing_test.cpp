// No listed symbol at price 0: prices derived through priced symbols, and
// symbols with no priced route left out.
#include "pricing.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <chrono>
#include <set>
#include <thread>

#include "feed.h"
#include "fixture.h"

namespace localx {
namespace {

using localx_test::A;

// Every symbol gets the same lot filter (min and step 0.0001, max 1000000), so only the tick and
// the status differ; status defaults to TRADING.
SymbolRules Rules(const std::string& base, const std::string& quote, const char* tick, const char* status = "TRADING") {
  SymbolRules r;
  r.symbol = base + quote;
  r.base = base;
  r.quote = quote;
  r.status = status;
  r.tick = A(tick);
  r.has_lot = true;
  r.lot_min = A("0.0001");
  r.lot_step = A("0.0001");
  r.lot_max = A("1000000");
  return r;
}

// Priced: BTCUSDC, ETHBTC, XYZBTC, DUSTUSDC, and FOOBAR, FOOBAZ apart from USDC.
// Unpriced: ETHUSDC (zeros), XYZETH (absent), DUSTBTC (under one tick),
// BAZBAR (in the group without USDC), and LONEABC, ABCUSDC, HALTBTC with no route.
MarketData MixedMarket() {
  MarketData m;
  // The served exchange information is built by hand from symbol and status alone, so the test can
  // check that dropped symbols vanish from it.
  std::string info = R"({"timezone":"UTC","symbols":[)";
  const std::vector<SymbolRules> rules = {
      Rules("BTC", "USDC", "0.01"),        Rules("ETH", "BTC", "0.00001"),   Rules("XYZ", "BTC", "0.00000001"),
      Rules("DUST", "USDC", "0.00000001"), Rules("FOO", "BAR", "0.0001"),    Rules("FOO", "BAZ", "0.0001"),
      Rules("ETH", "USDC", "0.01"),        Rules("XYZ", "ETH", "0.00000001"), Rules("DUST", "BTC", "0.00000001"),
      Rules("BAZ", "BAR", "0.0001"),       Rules("LONE", "ABC", "0.01"),     Rules("ABC", "USDC", "0.01"),
      Rules("HALT", "BTC", "0.01", "BREAK")};
  for (const SymbolRules& r : rules) {
    m.symbols[r.symbol] = r;
    // A comma goes before every entry but the first, since only the first is appended while the
    // string still ends in '['.
    info += (info.back() == '[' ? "" : ",") + std::string(R"({"symbol":")") + r.symbol + R"(","status":")" +
            r.status + R"("})";
  }
  m.exchange_info_json = info + "]}";
  // Each quote is symbol, bid, bid quantity, ask, ask quantity. XYZETH and ABCUSDC have no quote
  // at all, and DUSTBTC has only an ask.
  m.quotes = {{"BTCUSDC", A("30000"), A("1"), A("30001"), A("1")},
              {"ETHBTC", A("0.05"), A("1"), A("0.0501"), A("1")},
              {"XYZBTC", A("0.00001"), A("1"), A("0.000011"), A("1")},
              {"DUSTUSDC", A("0.0000001"), A("1"), A("0.0000001"), A("1")},
              {"FOOBAR", A("2"), A("1"), A("2"), A("1")},
              {"FOOBAZ", A("4"), A("1"), A("4"), A("1")},
              {"ETHUSDC", 0, 0, 0, 0},
              {"DUSTBTC", 0, 0, A("0.00000002"), 0},
              {"BAZBAR", 0, 0, 0, 0},
              {"LONEABC", 0, 0, 0, 0},
              {"HALTBTC", 0, 0, 0, 0}};
  return m;
}

// Quotes are indexed by symbol; emplace keeps the first quote if a symbol appears twice.
std::map<std::string, Quote> ByName(const std::vector<Quote>& quotes) {
  std::map<std::string, Quote> out;
  for (const Quote& q : quotes) out.emplace(q.symbol, q);
  return out;
}

TEST(PricingTest, DerivesPricesOnTheTickGridAndLeavesOutSymbolsWithNoRoute) {
  MarketData m = MixedMarket();
  // Pricing changes the market in place. It fills in quotes and removes dropped symbols from the
  // rules, the quotes and the exchange information.
  PricingResult r = PriceUnpricedSymbols(&m);
  EXPECT_EQ(r.dropped, (std::set<std::string>{"ABCUSDC", "HALTBTC", "LONEABC"}));
  EXPECT_EQ(std::set<std::string>(r.priced.begin(), r.priced.end()),
            (std::set<std::string>{"BAZBAR", "DUSTBTC", "ETHUSDC", "XYZETH"}));
  auto q = ByName(m.quotes);
  struct Case {
    const char* symbol;
    const char* bid;
    const char* ask;
  } cases[] = {
      {"ETHUSDC", "1501.52000000", "1501.53000000"},  // 30000.5 * 0.05005 = 1501.525025
      {"XYZETH", "0.00020979", "0.00020980"},         // 0.0000105 / 0.05005
      {"DUSTBTC", "0.00000001", "0.00000002"},        // below one tick: one tick
      {"BAZBAR", "0.50000000", "0.50010000"},         // 2 / 4, valued in BAR
      {"BTCUSDC", "30000.00000000", "30001.00000000"},  // priced ones stay
  };
  // In each derived case the ask is one tick above the bid. For example, 0.0000105 / 0.05005 =
  // 0.00020979021 for XYZETH gives a bid of 0.00020979 on the 0.00000001 grid and an ask of
  // 0.00020980.
  for (const Case& c : cases) {
    ASSERT_TRUE(q.count(c.symbol)) << c.symbol;
    EXPECT_EQ(FormatAmount(q[c.symbol].bid), c.bid) << c.symbol;
    EXPECT_EQ(FormatAmount(q[c.symbol].ask), c.ask) << c.symbol;
    const SymbolRules& rules = m.symbols.at(c.symbol);
    // The bid quantity must be a valid lot: at least lot_min and a whole number of lot_steps above
    // it.
    EXPECT_GE(q[c.symbol].bid_qty, rules.lot_min) << c.symbol;
    EXPECT_EQ((q[c.symbol].bid_qty - rules.lot_min) % rules.lot_step, 0) << c.symbol;
  }
  // Left out everywhere: rules, quotes and the served exchange information.
  for (const std::string& gone : r.dropped) {
    EXPECT_FALSE(m.symbols.count(gone)) << gone;
    EXPECT_FALSE(q.count(gone)) << gone;
    // This is a plain substring search, so a dropped name may not appear anywhere in the JSON.
    EXPECT_EQ(m.exchange_info_json.find(gone), std::string::npos) << gone;
  }
  // XYZETH had rules but no quote; once priced, it stays listed.
  EXPECT_NE(m.exchange_info_json.find(R"("symbol":"XYZETH")"), std::string::npos);
  // The text before the symbols list is kept as it was.
  EXPECT_EQ(m.exchange_info_json.substr(0, 17), R"({"timezone":"UTC")");
}

TEST(PricingTest, ShippedSnapshotHasNoListedSymbolAtZero) {
  for (bool rename : {false, true}) {
    // The shipped snapshot is loaded with the rename flag off and then on. Each pass must load
    // without error and leave every kept symbol with a quote.
    LoadResult loaded = LoadMarket(std::string(VELMORA_DATA_DIR) + "/exchangeinfo.json",
                                   std::string(VELMORA_DATA_DIR) + "/bookticker.json", rename);
    ASSERT_EQ(loaded.error, "");
    PricingResult r = PriceUnpricedSymbols(&loaded.market);
    EXPECT_GT(r.priced.size(), 300u);
    auto q = ByName(loaded.market.quotes);
    // Every symbol kept in the rules must have a quote that Usable accepts.
    for (const auto& [name, rules] : loaded.market.symbols) {
      ASSERT_TRUE(q.count(name)) << name;
      EXPECT_TRUE(Usable(q[name])) << name;
    }
    // The served exchange information lists exactly the symbols kept.
    simdjson::dom::parser p;
    std::set<std::string> listed;
    simdjson::dom::array symbols;
    ASSERT_FALSE(p.parse(loaded.market.exchange_info_json)["symbols"].get_array().get(symbols));
    for (auto s : symbols) listed.insert(std::string(s["symbol"].get_string().value()));
    // The same count, with no dropped name in the list, means the JSON lists exactly the kept
    // symbols.
    EXPECT_EQ(listed.size(), loaded.market.symbols.size());
    for (const std::string& gone : r.dropped) EXPECT_FALSE(listed.count(gone)) << gone;
    if (rename) {  // one that showed at 0 in the demo
      EXPECT_TRUE(Usable(q.at("QKCETH")));
    }
  }
}

TEST(PricingTest, GeneratorMovesDerivedSymbolsWithTheOthers) {
  MarketData m = localx_test::SmallMarket();
  // A copy of BNBUSDC's rules, renamed, gives ETHUSDC the 0.01 tick; its all-zero quote marks it
  // as unpriced.
  SymbolRules eth = m.symbols.at("BNBUSDC");
  eth.symbol = "ETHUSDC";
  eth.base = "ETH";
  m.symbols[eth.symbol] = eth;
  m.quotes.push_back({"ETHUSDC", 0, 0, 0, 0});
  // Pricing runs before the exchange is built from the market.
  PriceUnpricedSymbols(&m);
  Exchange ex(std::move(m), localx_test::Options());
  std::string first = FormatAmount(ex.GetQuote("ETHUSDC")->bid);
  EXPECT_EQ(first, "1501.52000000");  // 30000.5 * 0.05005 on the 0.01 grid
  Feed feed(ex);
  GeneratorOptions o;
  o.rate_hz = 1000;
  o.seed = 11;
  o.step = 0.01;
  // StartGenerator returns an empty string on success; the fixed seed makes the price path
  // repeatable.
  ASSERT_EQ(feed.StartGenerator(o), "");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The loop polls every 5 ms until the derived bid moves, for at most 10 s, so a generator that
  // never moves it fails the check below instead of hanging the test.
  while (FormatAmount(ex.GetQuote("ETHUSDC")->bid) == first && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  feed.Stop();
  EXPECT_NE(FormatAmount(ex.GetQuote("ETHUSDC")->bid), first);
  // Cross rates stay consistent: neither cycle through the three symbols gains.
  Quote eu = *ex.GetQuote("ETHUSDC"), eb = *ex.GetQuote("ETHBTC"), bu = *ex.GetQuote("BTCUSDC");
  // Buy ETH with USDC at its ask, sell the ETH for BTC at ETHBTC's bid, then sell the BTC for USDC
  // at its bid.
  EXPECT_LE(1 / ToDouble(eu.ask) * ToDouble(eb.bid) * ToDouble(bu.bid), 1.0);
  // Buy BTC at its ask, buy ETH with it at ETHBTC's ask, then sell the ETH for USDC at its bid.
  EXPECT_LE(1 / ToDouble(bu.ask) / ToDouble(eb.ask) * ToDouble(eu.bid), 1.0);
}

}  // namespace
}  // namespace localx
