// velmora-report over small journals: one written before run headers existed (a rotated file
// and the current one, all three modes, lines that are not records), and one with two runs'
// headers, live triangles with their fees, and enough symbols to rank the worst.
#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <map>
#include <sstream>

#include <simdjson.h>

#include "chart.h"
#include "journal.h"
#include "stats.h"
#include "support/harness.h"

namespace {

using namespace std::chrono_literals;

// Builds one triangle-execution line. The profit is spliced in unquoted, so callers must pass JSON
// number text, and the same text is repeated in the message. Every helper ends its line with a
// newline, so their results can be concatenated into a journal.
std::string tri(const std::string& name, const std::string& profit, const std::string& time) {
  return R"({"level":"info","triangle":")" + name + R"(","profit":)" + profit + R"(,"time":")" + time +
         R"(","message":"Executed triangle )" + name + " for profit " + profit + "\"}\n";
}
// A grid buy with a fixed amount of 42 USDC. The report builds the grid amount from these: the two
// buys that are later closed give 84 USDC, and the third buy stays open.
std::string gridBuy(const std::string& symbol, const std::string& time) {
  return R"({"level":"info","action":"BUY","symbol":")" + symbol +
         R"(","price":42000,"quantity":0.001,"amount":42,"time":")" + time + R"(","message":"Position opened"})" "\n";
}
// A grid sell where only the symbol, the USDC result and the time vary. profit_loss_pct is fixed
// at 1.5, so the expected totals 0.63 and -0.2 show that the report takes its profit from
// profit_loss_usdc.
std::string gridSell(const std::string& symbol, const std::string& usdc, const std::string& time) {
  return R"({"level":"info","action":"SELL","symbol":")" + symbol +
         R"(","price":42600,"quantity":0.001,"profit_loss_pct":1.5,"profit_loss_usdc":)" + usdc +
         R"(,"reason":"profit target","time":")" + time + R"(","message":"Position closed"})" "\n";
}

struct Fixture {
  e2e::TempDir dir;
  std::string log = dir / "log";
  Fixture() {
    std::filesystem::create_directories(log);
    // The older, rotated file.
    e2e::WriteFile(log + "/simulated-trades-2024-01-02T10-00-00.000.log",
                   tri("[BTCUSDC -> ETHBTC -> ETHUSDC]", "0.5", "2024-01-02T09:00:00Z") +
                       gridBuy("BTCUSDC", "2024-01-02T09:05:00Z") +
                       R"({"level":"info","action":"OPEN_POSITION","symbol":"ETHUSDC","entry_price":"2200.5","quantity":"0.01","usdc_amount":22.005,"entry_time":"2024-01-02T09:10:00+01:00","time":"2024-01-02T09:10:00+01:00","message":"Position opened"})"
                       "\n"
                       "this is not a record\n");
    // The current file.
    e2e::WriteFile(log + "/simulated-trades.log",
                   tri("[BTCUSDC -> ETHBTC -> ETHUSDC]", "0.25", "2024-01-02T10:00:00Z") +
                       tri("[BNBUSDC -> ETHBNB -> ETHUSDC]", "1.25", "2024-01-02T10:01:00Z") +
                       gridSell("BTCUSDC", "0.63", "2024-01-02T09:15:00Z") + gridBuy("ETHUSDC", "2024-01-02T09:20:00Z") +
                       gridSell("ETHUSDC", "-0.2", "2024-01-02T09:50:30Z") + gridBuy("BTCUSDC", "2024-01-02T10:10:00Z") +
                       R"({"level":"info","action":"CLOSE_POSITION","symbol":"ETHUSDC","entry_price":"2200.5","closing_price":"2189.5","profit_percentage":"-0.120000","profit_amount":-0.11,"reason":"stop loss","closing_time":"2024-01-02T08:40:00Z","time":"2024-01-02T10:20:00Z","message":"Position closed"})"
                       "\n"
                       R"({"level":"info","action":"HOLD","symbol":"BTCUSDC","time":"2024-01-02T10:21:00Z"})" "\n" +
                       R"({"level":"info","triangle":"[A -> B -> C]","profit":"NaN","time":"2024-01-02T10:22:00Z","message":"Executed triangle [A -> B -> C] for profit NaN"})" "\n");
    // Another program's log beside it is not read.
    e2e::WriteFile(log + "/velmora.log", "{\"level\":\"info\"}\n");
  }
};

TEST(Report, TablePerModeFromRotatedAndCurrentFiles) {
  Fixture f;
  // The chart path is passed explicitly, and the report echoes it on its last output line.
  e2e::Process report(REPORT_BIN, {"--log-dir", f.log, "--chart", f.dir / "profit.svg"}, f.dir.path());
  ASSERT_EQ(report.Wait(e2e::Deadline(30s)), 0) << report.Stderr();
  // The rotated file gives 3 records and 1 bad line, and the current file gives 7 records and 2
  // bad lines, hence 10 and 3; velmora.log is not among the 2 files. The period starts at
  // 09:10+01:00, which is 08:10 UTC. It ends at the close's 10:20 time, because the invalid 10:21
  // and 10:22 lines do not count.
  const std::string want =
      "Journal: 2 files, 10 records, 3 invalid lines\n"
      "Period:  2024-01-02 08:10:00 UTC to 2024-01-02 10:20:00 UTC\n"
      "\n"
      "Runs\n"
      "  no run header in the journal: the settings of its runs are not known\n"
      "\n"
      "Triangle mode\n"
      "  executions            3\n"
      "  wins / losses         3 / 0\n"
      "  total profit          2.000000 USDC\n"
      "  mean profit           0.666667 USDC\n"
      "  return on amount      not known: no run header gives the order amount of the simulated executions\n"
      "  maximum drawdown      0.000000 USDC\n"
      "  fees paid             not recorded\n"
      "  best triangles by profit\n"
      "     #  triangle                                   count    profit USDC\n"
      "     1  [BNBUSDC -> ETHBNB -> ETHUSDC]                 1       1.250000\n"
      "     2  [BTCUSDC -> ETHBTC -> ETHUSDC]                 2       0.750000\n"
      "  per day (UTC)\n"
      "    date        trades  wins    profit USDC    amount USDC    return     drawdown    fees USDC\n"
      "    2024-01-02       3     3       2.000000              -         -     0.000000            -\n"
      "\n"
      "Grid mode\n"
      "  positions opened      3\n"
      "  positions closed      2\n"
      "  wins / losses         1 / 1\n"
      "  win rate              50.0 %\n"
      "  mean holding time     20m 15s\n"
      "  open positions left   1\n"
      "  total profit          0.430000 USDC\n"
      "  mean profit           0.215000 USDC\n"
      "  return on amount      0.5119 % of 84.000000 USDC\n"
      "  maximum drawdown      0.200000 USDC\n"
      "  fees paid             not recorded\n"
      "  best symbols by profit\n"
      "     #  symbol                                    closed  wins    profit USDC\n"
      "     1  BTCUSDC                                        1     1       0.630000\n"
      "     2  ETHUSDC                                        1     0      -0.200000\n"
      "  per day (UTC)\n"
      "    date        trades  wins    profit USDC    amount USDC    return     drawdown    fees USDC\n"
      "    2024-01-02       2     1       0.430000      84.000000   0.5119%     0.200000            -\n"
      "\n"
      "Normal mode\n"
      "  positions opened      1\n"
      "  positions closed      1\n"
      "  wins / losses         0 / 1\n"
      "  win rate              0.0 %\n"
      "  mean holding time     30m 00s\n"
      "  open positions left   0\n"
      "  total profit          -0.120000 USDC\n"
      "  mean profit           -0.120000 USDC\n"
      "  return on amount      -0.5453 % of 22.005000 USDC\n"
      "  maximum drawdown      0.120000 USDC\n"
      "  fees paid             not recorded\n"
      "  best symbols by profit\n"
      "     #  symbol                                    closed  wins    profit USDC\n"
      "     1  ETHUSDC                                        1     0      -0.120000\n"
      "  per day (UTC)\n"
      "    date        trades  wins    profit USDC    amount USDC    return     drawdown    fees USDC\n"
      "    2024-01-02       1     0      -0.120000      22.005000  -0.5453%     0.120000            -\n"
      "\n"
      "Invalid lines (3, skipped)\n"
      "  " + f.log + "/simulated-trades-2024-01-02T10-00-00.000.log:4: not a JSON object\n"
      "  " + f.log + "/simulated-trades.log:8: unknown action\n"
      "  " + f.log + "/simulated-trades.log:9: triangle record without a profit\n"
      "\n"
      "Chart: " + f.dir / "profit.svg" + "\n";
  // Grid: holdings of 10m (09:05 to 09:15) and 30m30s (09:20 to 09:50:30) average 20m15s. 0.63 -
  // 0.2 = 0.43 over 84 USDC is 0.5119 %, and the fall from 0.63 to 0.43 is the 0.2 drawdown.
  // Normal: the holding runs from the open's 08:10 UTC to closing_time 08:40, not to the record
  // time 10:20. The -0.12 profit is the profit_percentage text, not profit_amount -0.11, and -0.12
  // / 22.005 = -0.5453 %.
  EXPECT_EQ(report.Stdout(), want);

  // The chart is XML with one line per mode, stepping at each profit-bearing record.
  boost::property_tree::ptree svg;
  std::istringstream in(e2e::ReadFile(f.dir / "profit.svg"));
  // read_xml throws on malformed markup, so this asserts the chart is well-formed XML.
  ASSERT_NO_THROW(boost::property_tree::read_xml(in, svg));
  std::map<std::string, int> points;
  // Only the root svg element's direct polyline children are counted, keyed by their id attribute.
  for (const auto& [name, node] : svg.get_child("svg")) {
    if (name != "polyline") continue;
    // points is a whitespace-separated list of x,y pairs, so counting tokens counts points.
    std::istringstream pts(node.get<std::string>("<xmlattr>.points"));
    std::string p;
    int n = 0;
    while (pts >> p) ++n;
    points[node.get<std::string>("<xmlattr>.id")] = n;
  }
  // Each profit-bearing record adds two points: 3 triangle executions give 7, 2 grid closes give 5
  // and 1 normal close gives 3. Opens carry no profit and add none.
  EXPECT_EQ(points, (std::map<std::string, int>{{"triangle", 7}, {"grid", 5}, {"normal", 3}}))
      << "a step line: two points a trade and the start at 0";
  // The axis labels and the day tick are matched in the raw text. The angle brackets around the
  // date make it match only as an element's entire text.
  const std::string text = e2e::ReadFile(f.dir / "profit.svg");
  EXPECT_NE(text.find("cumulative profit (USDC)"), std::string::npos);
  EXPECT_NE(text.find("time (UTC)"), std::string::npos);
  EXPECT_NE(text.find(">2024-01-02<"), std::string::npos);
}

// A journal of two runs, each after its header: a simulated triangle run (10 USDC a triangle)
// over two UTC days, then a live one whose records carry their legs, fees and expected and
// realised profit; grid positions on thirteen symbols (one closed without its opening in the
// journal) and one normal-mode position.
std::string runHeader(const std::string& time, bool simulation, const std::string& amount) {
  // A run_start header. Records that follow take its simulation flag and order_amount, so
  // simulated triangles after a header with 10 count 10 USDC each. The j delimiter is needed
  // because the version text contains a closing parenthesis followed by a quote, which would end a
  // plain raw string.
  return R"j({"level":"info","record":"run_start","version":"velmora 0.1.0 (commit abc)","mode":"triangle","simulation":)j" +
         std::string(simulation ? "true" : "false") + R"(,"fee_rate":0.001,"order_amount":)" + amount +
         R"(,"settings":{"GRID_STOP_LOSS":"0.01","TRADING_USD_AMOUNT":"15"},"time":")" + time +
         R"(","message":"Run started"})" "\n";
}
// A live triangle line. profit appears as a number and again as the realised_profit string, and
// expected_profit is separate. Each fee pair becomes a BUY leg whose quote of 20 is what the
// report counts as the execution's amount.
std::string liveTri(const std::string& name, const std::string& profit, const std::string& expected,
                    const std::vector<std::pair<std::string, std::string>>& fees, const std::string& time) {
  std::string legs;
  // Legs are joined with commas, the first without one. An empty fee list yields an empty legs
  // array.
  for (const auto& [commission, asset] : fees) {
    legs += std::string(legs.empty() ? "" : ",") + R"({"symbol":"X","side":"BUY","quantity":"1","price":"1","quote":"20","commission":")" +
            commission + R"(","commission_asset":")" + asset + "\"}";
  }
  return R"({"level":"info","triangle":")" + name + R"(","profit":)" + profit + R"(,"expected_profit":)" + expected +
         R"(,"realised_profit":")" + profit + R"(","legs":[)" + legs + R"(],"leftover":{},"time":")" + time +
         R"(","message":"Executed triangle live"})" "\n";
}

// In order: a simulated header (10 USDC) and four simulated triangles. C falls on 2024-01-02 UTC
// but still sits under the first header. Then come a live header (20 USDC), two live triangles,
// twenty-five grid lines, and a normal open and close.
std::string figuresJournal() {
  std::string j = runHeader("2024-01-01T22:00:00Z", true, "10") + tri("A", "0.5", "2024-01-01T23:10:00Z") +
                  tri("B", "-0.3", "2024-01-01T23:20:00Z") + tri("A", "0.2", "2024-01-01T23:50:00Z") +
                  tri("C", "-0.6", "2024-01-02T00:10:00Z") + runHeader("2024-01-02T00:15:00Z", false, "20") +
                  liveTri("B", "0.4", "0.5", {{"0.02", "USDC"}, {"0.0001", "BNB"}, {"0", ""}}, "2024-01-02T00:20:00Z") +
                  liveTri("A", "-0.1", "0.3", {{"0.02", "USDC"}, {"0.02", "USDC"}, {"0.02", "USDC"}}, "2024-01-02T00:30:00Z");
  // Twelve grid symbols S01 to S12 are each bought for 10 USDC and sold with (i - 6) * 0.1, which
  // runs from -0.5 to 0.6. Their results sum to 0.6, and S06's 0.0 is not a win.
  for (int i = 1; i <= 12; ++i) {
    char symbol[8], profit[16];
    std::snprintf(symbol, sizeof symbol, "S%02d", i);
    // %.1f writes values such as (3 - 6) * 0.1, which is not exactly -0.3 in binary, as the
    // decimal text -0.3.
    std::snprintf(profit, sizeof profit, "%.1f", (i - 6) * 0.1);
    j += R"({"level":"info","action":"BUY","symbol":")" + std::string(symbol) +
         R"(","price":1,"quantity":10,"amount":10,"time":"2024-01-03T09:00:00Z","message":"Position opened"})" "\n";
    j += gridSell(symbol, profit, "2024-01-03T09:30:00Z");
  }
  // S99 is sold without a buy. It counts as a trade and as a 0.2 win, but it adds no amount and
  // lowers no open count.
  j += gridSell("S99", "0.2", "2024-01-03T09:40:00Z");
  // Normal mode: the report takes profit_percentage 0.150000 as the profit, not profit_amount 0.1.
  // The holding is the 30 minutes from 10:00 to 10:30.
  j += R"({"level":"info","action":"OPEN_POSITION","symbol":"ETHUSDC","entry_price":"2200","quantity":"0.01","usdc_amount":22,"entry_time":"2024-01-03T10:00:00Z","time":"2024-01-03T10:00:00Z","message":"Position opened"})" "\n"
       R"({"level":"info","action":"CLOSE_POSITION","symbol":"ETHUSDC","entry_price":"2200","closing_price":"2215","profit_percentage":"0.150000","profit_amount":0.1,"reason":"profit target","closing_time":"2024-01-03T10:30:00Z","time":"2024-01-03T10:30:00Z","message":"Position closed"})" "\n";
  return j;
}

// Only the current journal file is written, so every record is read from one file in journal
// order.
struct FiguresFixture {
  e2e::TempDir dir;
  std::string log = dir / "log";
  FiguresFixture() {
    std::filesystem::create_directories(log);
    e2e::WriteFile(log + "/simulated-trades.log", figuresJournal());
  }
};

// Reduces ranking rows to their names so that the whole order can be compared in one assertion.
std::vector<std::string> names(const std::vector<report::Row>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.name);
  return out;
}

TEST(Report, FiguresPerModeAndDay) {
  FiguresFixture f;
  // Reads and computes in-process rather than through the binary, so the test can inspect the
  // Stats structures directly.
  const report::Journal j = report::ReadJournal(report::JournalFiles(f.log));
  ASSERT_EQ(j.invalid, 0u) << j.invalidSamples[0];
  // Both run_start headers are taken as runs; they are not counted as records.
  ASSERT_EQ(j.runs.size(), 2u);
  const report::Stats s = report::Compute(j);
  // Fees: the live B paid 0.02 USDC and 0.0001 BNB, and its third leg has commission 0 with no
  // asset, which is counted as a leg without fee. The live A paid 3 x 0.02 USDC, for 0.08 USDC in
  // total. Expected 0.5 + 0.3 = 0.8 is compared with realised 0.4 - 0.1 = 0.3.
  const report::Figures& t = s.triangle.total;
  // Grid: S01 to S05 sell first at the same time, taking cumulative profit from 0 down to -1.5,
  // which is the drawdown. S07 to S12 and S99 make the 7 wins.
  const report::Figures& g = s.grid.total;
  const report::Figures& n = s.normal.total;
  // Triangle total is 0.5 - 0.3 + 0.2 - 0.6 + 0.4 - 0.1 = 0.1 with 3 wins. Day 1 holds A, B, A:
  // 0.4 profit, and 0.5 falling to 0.2 gives a 0.3 drawdown. Day 2 holds C and both live
  // triangles: -0.3 profit, an amount of 10 + 20 + 20 = 50, and a drawdown from that day's 0 to
  // -0.6.
  ASSERT_EQ(s.triangle.days.size(), 2u);
  const report::Figures& day1 = s.triangle.days[0].figures;
  const report::Figures& day2 = s.triangle.days[1].figures;
  // Counts are converted to double so that one EXPECT_NEAR loop checks every figure.
  struct Case {
    const char* what;
    double got, want;
  } cases[] = {
      {"triangle trades", double(t.trades), 6},
      {"triangle wins", double(t.wins), 3},
      {"triangle profit", t.profit, 0.1},
      // 4 simulated at the header's 10 USDC, 2 live at their first leg's 20.
      {"triangle amount", t.amount, 80},
      {"triangle return", t.Return().value_or(-1), 0.1 / 80},
      {"triangle amount unknown", double(t.amountUnknown), 0},
      // 0.5 at the peak, -0.2 after C.
      {"triangle drawdown", t.maxDrawdown, 0.7},
      {"triangle USDC fees", t.fees.count("USDC") ? t.fees.at("USDC") : -1, 0.08},
      {"triangle BNB fees", t.fees.count("BNB") ? t.fees.at("BNB") : -1, 0.0001},
      {"triangle fee assets", double(t.fees.size()), 2},
      {"triangle fees recorded", double(t.feesRecorded), 2},
      {"triangle fees not recorded", double(t.feesNotRecorded), 4},
      {"triangle legs without fee", double(t.legsWithoutFee), 1},
      {"triangle compared", double(t.compared), 2},
      {"triangle expected", t.expected, 0.8},
      {"triangle realised", t.realised, 0.3},
      {"triangle survived", double(t.survived), 1},
      {"day 1 trades", double(day1.trades), 3},
      {"day 1 profit", day1.profit, 0.4},
      {"day 1 amount", day1.amount, 30},
      {"day 1 drawdown", day1.maxDrawdown, 0.3},
      {"day 1 fees recorded", double(day1.feesRecorded), 0},
      {"day 2 trades", double(day2.trades), 3},
      {"day 2 profit", day2.profit, -0.3},
      {"day 2 amount", day2.amount, 50},
      {"day 2 drawdown", day2.maxDrawdown, 0.6},
      {"day 2 USDC fees", day2.fees.count("USDC") ? day2.fees.at("USDC") : -1, 0.08},
      {"grid trades", double(g.trades), 13},
      {"grid wins", double(g.wins), 7},
      {"grid profit", g.profit, 0.8},
      // The close without its opening has no amount: the return is over the twelve others.
      {"grid amount", g.amount, 120},
      {"grid return", g.Return().value_or(-1), 0.6 / 120},
      {"grid amount unknown", double(g.amountUnknown), 1},
      {"grid drawdown", g.maxDrawdown, 1.5},
      {"grid fees recorded", double(g.feesRecorded), 0},
      {"grid fees not recorded", double(g.feesNotRecorded), 13},
      {"grid compared", double(g.compared), 0},
      {"grid open left", double(s.grid.openLeft), 0},
      {"grid closes without open", double(s.grid.closedWithoutOpen), 1},
      // The realised result the bot writes as text, not the figure at the book's bid.
      {"normal profit", n.profit, 0.15},
      {"normal return", n.Return().value_or(-1), 0.15 / 22},
      {"normal drawdown", n.maxDrawdown, 0},
  };
  // The 1e-9 tolerance absorbs floating-point error from summing decimal profits.
  for (const auto& c : cases) EXPECT_NEAR(c.got, c.want, 1e-9) << c.what;
  EXPECT_EQ(s.triangle.days[0].date, "2024-01-01");
  EXPECT_EQ(s.triangle.days[1].date, "2024-01-02");
  // Names rank by summed profit: A 0.6, B 0.1, C -0.6.
  EXPECT_EQ(names(s.triangle.best), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_TRUE(s.triangle.worst.empty()) << "ten names or fewer are all in best";
  // best keeps the ten highest totals. S08 and S99 tie at 0.2, and S08 is expected first.
  EXPECT_EQ(names(s.grid.best),
            (std::vector<std::string>{"S12", "S11", "S10", "S09", "S08", "S99", "S07", "S06", "S05", "S04"}));
  // worst holds the three names left out of best, lowest first: -0.5, -0.4, -0.3.
  EXPECT_EQ(names(s.grid.worst), (std::vector<std::string>{"S01", "S02", "S03"}));
  // S12 has a single close, and it is a win.
  EXPECT_EQ(s.grid.best[0].count, 1u);
  EXPECT_EQ(s.grid.best[0].wins, 1u);
}

// What a live record's legs say it put in and paid.
TEST(Report, LiveLegsGiveTheAmountAndTheFees) {
  // Wraps a legs array text in a triangle line with a numeric profit.
  auto record = [](const std::string& legs) {
    return R"({"triangle":"T","profit":0.1,"legs":[)" + legs + R"(],"time":"2024-01-02T00:00:00Z"})";
  };
  // One leg with every field given as a string, as the live records write them.
  auto leg = [](const char* side, const char* quantity, const char* quote, const char* commission, const char* asset) {
    return std::string(R"({"symbol":"X","side":")") + side + R"(","quantity":")" + quantity + R"(","price":"1","quote":")" +
           quote + R"(","commission":")" + commission + R"(","commission_asset":")" + asset + "\"}";
  };
  struct Case {
    const char* name;
    std::string line;
    double amount;
    size_t fees;
    uint64_t withoutFee;
  } cases[] = {
      {"a buy spends its quote", record(leg("BUY", "0.001", "15.2", "0.000001", "BTC")), 15.2, 1, 0},
      {"a sell spends its quantity", record(leg("SELL", "15", "450.5", "0.45", "TRY")), 15, 1, 0},
      {"an unreadable quote: amount unknown", record(leg("BUY", "1", "", "0.1", "USDC")), 0, 1, 0},
      {"a looked-up leg reports no commission", record(leg("BUY", "1", "15", "0", "")), 15, 0, 1},
      {"no legs", record(""), 0, 0, 0},
  };
  // Every case, even an empty legs array, must parse as live with fees recorded. A buy counts its
  // quote and a sell its quantity, so SELL 15 for 450.5 gives 15. An unreadable quote leaves the
  // amount 0 but still keeps the fee. Commission 0 with no asset adds no fee entry and counts one
  // leg without fee.
  for (const auto& c : cases) {
    auto [r, err] = report::ParseRecord(c.line);
    ASSERT_FALSE(err) << c.name << ": " << err.Text();
    EXPECT_TRUE(r.live && r.feesRecorded) << c.name;
    EXPECT_EQ(r.amount, c.amount) << c.name;
    EXPECT_EQ(r.fees.size(), c.fees) << c.name;
    EXPECT_EQ(r.legsWithoutFee, c.withoutFee) << c.name;
  }
  // A legs value that is an object instead of an array makes the line a parse error.
  EXPECT_TRUE(report::ParseRecord(R"({"triangle":"T","profit":0.1,"legs":{},"time":"2024-01-02T00:00:00Z"})").err);
}

// --json: one document with every figure; --csv: a row per mode and day and a total per mode.
TEST(Report, JSONAndCSVShapes) {
  FiguresFixture f;
  e2e::Process json(REPORT_BIN, {"--log-dir", f.log, "--json"}, f.dir.path());
  ASSERT_EQ(json.Wait(e2e::Deadline(30s)), 0) << json.Stderr();
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  // get returns an error code, so false means the document parsed.
  ASSERT_FALSE(parser.parse(json.Stdout()).get(doc)) << json.Stdout();
  // 6 triangles, 25 grid lines and 2 normal lines make 33, because the two headers are not
  // records. first is the earliest record time, not the 22:00 header.
  EXPECT_EQ(doc["journal"]["records"].get_uint64().value(), 33u);
  EXPECT_EQ(std::string_view(doc["journal"]["first"].get_string().value()), "2024-01-01T23:10:00Z");
  auto runs = doc["runs"].get_array().value();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_FALSE(runs.at(1)["simulation"].get_bool().value());
  EXPECT_EQ(runs.at(1)["order_amount"].get_double().value(), 20);
  // Run settings are passed through as the strings the header gave.
  EXPECT_EQ(std::string_view(runs.at(0)["settings"]["GRID_STOP_LOSS"].get_string().value()), "0.01");
  auto tri = doc["modes"]["triangle"];
  // Same figures as the in-process test: 0.1 over 80 USDC, and the 0.7 drawdown.
  EXPECT_NEAR(tri["return"].get_double().value(), 0.1 / 80, 1e-12);
  EXPECT_NEAR(tri["max_drawdown"].get_double().value(), 0.7, 1e-12);
  EXPECT_NEAR(tri["fees"]["by_asset"]["BNB"].get_double().value(), 0.0001, 1e-12);
  // The four simulated triangles carry no legs, so their fees are not recorded.
  EXPECT_EQ(tri["fees"]["not_recorded"].get_uint64().value(), 4u);
  EXPECT_EQ(tri["expected_vs_realised"]["survived"].get_uint64().value(), 1u);
  EXPECT_EQ(tri["days"].get_array().size(), 2u);
  EXPECT_EQ(std::string_view(tri["days"].at(1)["date"].get_string().value()), "2024-01-02");
  EXPECT_EQ(tri["best"].get_array().size(), 3u);
  // Triangle mode has no opened key, and looking up a missing key yields an error.
  EXPECT_FALSE(tri["opened"].error() == simdjson::SUCCESS) << "positions only";
  auto grid = doc["modes"]["grid"];
  // Grid has nothing to compare, so the key is present with a null value.
  EXPECT_TRUE(grid["expected_vs_realised"].is_null());
  EXPECT_EQ(std::string_view(grid["worst"].at(0)["name"].get_string().value()), "S01");
  EXPECT_EQ(grid["closes_without_open"].get_uint64().value(), 1u);
  // Normal mode's single position was held from 10:00 to 10:30, which is 1800 s.
  EXPECT_NEAR(doc["modes"]["normal"]["mean_holding_s"].get_double().value(), 1800, 1e-9);

  e2e::Process csv(REPORT_BIN, {"--log-dir", f.log, "--csv"}, f.dir.path());
  ASSERT_EQ(csv.Wait(e2e::Deadline(30s)), 0) << csv.Stderr();
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(csv.Stdout());
  for (std::string line; std::getline(in, line);) {
    rows.emplace_back();
    std::istringstream cells(line);
    // getline on commas yields no empty last cell, so a line ending in a comma has an empty cell
    // appended below.
    for (std::string cell; std::getline(cells, cell, ',');) rows.back().push_back(cell);
    if (line.ends_with(",")) rows.back().push_back("");
  }
  ASSERT_EQ(rows.size(), 8u) << csv.Stdout();  // header; triangle 2 days + total; grid, normal 1 day + total
  EXPECT_EQ(rows[0][0], "mode");
  // Every row, the header included, must have all 16 columns.
  for (const auto& row : rows) EXPECT_EQ(row.size(), 16u) << csv.Stdout();
  std::vector<std::string> firstCells;
  for (const auto& row : rows) firstCells.push_back(row[0] + " " + row[1]);
  EXPECT_EQ(firstCells, (std::vector<std::string>{"mode date", "triangle 2024-01-01", "triangle 2024-01-02", "triangle total",
                                                  "grid 2024-01-03", "grid total", "normal 2024-01-03", "normal total"}));
  // rows[3] is the triangle total, which follows the header and the two triangle days.
  const auto& total = rows[3];  // triangle total
  EXPECT_EQ(total[2], "6");
  EXPECT_NEAR(std::stod(total[6]), 0.1 / 80, 1e-12);   // return
  EXPECT_NEAR(std::stod(total[9]), 0.08, 1e-12);       // fees_usdc
  // Fees not paid in USDC go in their own column as amount and asset.
  EXPECT_EQ(total[10], "0.0001 BNB");                  // fees_other
  EXPECT_NEAR(std::stod(total[13]), 0.3, 1e-12);       // realised
  EXPECT_EQ(rows[1][9], "") << "no fee recorded on the first day";
  EXPECT_EQ(rows[1][12], "") << "nothing to compare on the first day";

  // Without run headers: no runs, and no amount for simulated triangles.
  Fixture old;
  // With the headerless fixture, all three simulated triangles lack an amount, so the triangle
  // return is null.
  e2e::Process bare(REPORT_BIN, {"--log-dir", old.log, "--json"}, old.dir.path());
  ASSERT_EQ(bare.Wait(e2e::Deadline(30s)), 0) << bare.Stderr();
  ASSERT_FALSE(parser.parse(bare.Stdout()).get(doc)) << bare.Stdout();
  EXPECT_EQ(doc["runs"].get_array().size(), 0u);
  EXPECT_TRUE(doc["modes"]["triangle"]["return"].is_null());
  EXPECT_EQ(doc["modes"]["triangle"]["amount_unknown"].get_uint64().value(), 3u);

  // Asking for --json and --csv together is rejected with exit status 2.
  e2e::Process both(REPORT_BIN, {"--log-dir", f.log, "--json", "--csv"}, f.dir.path());
  EXPECT_EQ(both.Wait(e2e::Deadline(30s)), 2);
}

// The chart steps where profit steps and marks each trade; every line runs on to the last trade.
TEST(Report, ChartStepsAndMarksEachTrade) {
  // The fixture's temporary directory is removed once the journal is read, because ChartSVG works
  // from the records in memory.
  const report::Journal j = [] {
    FiguresFixture f;
    return report::ReadJournal(report::JournalFiles(f.log));
  }();
  boost::property_tree::ptree svg;
  std::istringstream in(report::ChartSVG(j.records));
  ASSERT_NO_THROW(boost::property_tree::read_xml(in, svg));
  using XY = std::pair<double, double>;
  std::map<std::string, std::vector<XY>> lines, marks;
  for (const auto& [name, node] : svg.get_child("svg")) {
    if (name == "polyline") {
      std::istringstream pts(node.get<std::string>("<xmlattr>.points"));
      auto& line = lines[node.get<std::string>("<xmlattr>.id")];
      // std::stod reads x and stops at the comma; y is then read from the text after the comma.
      for (std::string p; pts >> p;) line.emplace_back(std::stod(p), std::stod(p.substr(p.find(',') + 1)));
    } else if (name == "g") {
      const std::string id = node.get<std::string>("<xmlattr>.id");
      // Marks sit in groups whose id is the mode followed by -marks; other groups are skipped.
      if (!id.ends_with("-marks")) continue;
      // The mode name is the group id without its six-character -marks suffix.
      for (const auto& [tag, circle] : node) {
        if (tag == "circle")
          marks[id.substr(0, id.size() - 6)].emplace_back(circle.get<double>("<xmlattr>.cx"), circle.get<double>("<xmlattr>.cy"));
      }
    }
  }
  // 6 triangle executions, 13 grid closes (S99 included) and 1 normal close.
  const std::map<std::string, size_t> trades = {{"triangle", 6}, {"grid", 13}, {"normal", 1}};
  double lastX = 0;
  // The rightmost mark over all modes gives the x of the latest trade of any mode.
  for (const auto& [mode, xy] : marks) lastX = std::max(lastX, xy.back().first);
  for (const auto& [mode, count] : trades) {
    const auto& line = lines[mode];
    ASSERT_EQ(marks[mode].size(), count) << mode;
    // Points alternate: a vertical step to the new total at each trade, then a flat run to the
    // next trade or to the end.
    ASSERT_EQ(line.size(), 2 * count + 1) << mode;
    for (size_t k = 0; k + 1 < line.size(); ++k) {
      if (k % 2 == 0) {
        EXPECT_EQ(line[k].first, line[k + 1].first) << mode << ": a vertical step at each trade, point " << k;
      } else {
        EXPECT_EQ(line[k].second, line[k + 1].second) << mode << ": flat between trades, point " << k;
      }
    }
    // Mark k sits at the top of step k, which is point 2k+1.
    for (size_t k = 0; k < count; ++k) EXPECT_EQ(marks[mode][k], line[2 * k + 1]) << mode << ": mark " << k;
    // The final flat segment carries every line on to the x of the latest trade of any mode.
    EXPECT_EQ(line.back().first, lastX) << mode;
  }
  // Before the first trade the line is at 0: the triangle's first step starts where grid's does.
  EXPECT_EQ(lines["triangle"][0].second, lines["grid"][0].second);
}

TEST(Report, MissingJournalIsAnErrorAndEmptyJournalReportsNothing) {
  e2e::TempDir dir;
  e2e::Process missing(REPORT_BIN, {"--log-dir", dir / "nowhere"}, dir.path());
  // A log directory that does not exist makes the report exit with status 1.
  EXPECT_EQ(missing.Wait(e2e::Deadline(30s)), 1);
  EXPECT_NE(missing.Stderr().find("no journal"), std::string::npos);

  std::filesystem::create_directories(dir / "log");
  e2e::WriteFile(dir / "log/simulated-trades.log", "");
  // No --log-dir is given, so the report finds the empty journal under log in the working
  // directory.
  e2e::Process empty(REPORT_BIN, {"--chart", dir / "c.svg"}, dir.path());
  ASSERT_EQ(empty.Wait(e2e::Deadline(30s)), 0) << empty.Stderr();
  // An empty journal is not an error: each mode prints a no-data line.
  EXPECT_NE(empty.Stdout().find("Triangle mode\n  no executions\n"), std::string::npos) << empty.Stdout();
  EXPECT_NE(empty.Stdout().find("Grid mode\n  no positions\n"), std::string::npos);
  // The chart is still written, with placeholder text in place of lines.
  EXPECT_NE(e2e::ReadFile(dir / "c.svg").find("no profit records"), std::string::npos);
}

// 1704164645 is 2024-01-02T03:04:05Z, and each accepted text is a way of writing that instant. The
// parser rejects a space in place of T, month 13, a missing zone and an offset without a colon.
TEST(Report, TimesWithZoneOffsetsAndFractions) {
  struct Case {
    const char* text;
    bool ok;
    int64_t seconds;
  } cases[] = {
      {"2024-01-02T03:04:05Z", true, 1704164645},
      {"2024-01-02T05:04:05+02:00", true, 1704164645},
      {"2024-01-01T21:34:05-05:30", true, 1704164645},
      {"2024-01-02T03:04:05.5Z", true, 1704164645},
      {"2024-01-02 03:04:05Z", false, 0},
      {"2024-13-02T03:04:05Z", false, 0},
      {"2024-01-02T03:04:05", false, 0},
      {"2024-01-02T03:04:05+0200", false, 0},
  };
  for (const auto& c : cases) {
    int64_t ns = 0;
    EXPECT_EQ(report::ParseRFC3339(c.text, ns), c.ok) << c.text;
    if (c.ok) {
      // ParseRFC3339 gives nanoseconds. Integer division drops the .5 fraction, so that case also
      // gives 1704164645.
      EXPECT_EQ(ns / 1'000'000'000, c.seconds) << c.text;
    }
  }
}

}  // namespace
