// velmora-report over a small journal: a rotated file and the current one, all three
// modes, and lines that are not records.
#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <map>
#include <sstream>

#include "journal.h"
#include "support/harness.h"

namespace {

using namespace std::chrono_literals;

std::string tri(const std::string& name, const std::string& profit, const std::string& time) {
  return R"({"level":"info","triangle":")" + name + R"(","profit":)" + profit + R"(,"time":")" + time +
         R"(","message":"Executed triangle )" + name + " for profit " + profit + "\"}\n";
}
std::string gridBuy(const std::string& symbol, const std::string& time) {
  return R"({"level":"info","action":"BUY","symbol":")" + symbol +
         R"(","price":42000,"quantity":0.001,"amount":42,"time":")" + time + R"(","message":"Position opened"})" "\n";
}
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
                       R"({"level":"info","action":"CLOSE_POSITION","symbol":"ETHUSDC","entry_price":"2200.5","closing_price":"2189.5","profit_percentage":"-0.50","profit_amount":-0.11,"reason":"stop loss","closing_time":"2024-01-02T08:40:00Z","time":"2024-01-02T10:20:00Z","message":"Position closed"})"
                       "\n"
                       R"({"level":"info","action":"HOLD","symbol":"BTCUSDC","time":"2024-01-02T10:21:00Z"})" "\n" +
                       R"({"level":"info","triangle":"[A -> B -> C]","profit":"NaN","time":"2024-01-02T10:22:00Z","message":"Executed triangle [A -> B -> C] for profit NaN"})" "\n");
    // Another program's log beside it is not read.
    e2e::WriteFile(log + "/velmora.log", "{\"level\":\"info\"}\n");
  }
};

TEST(Report, TablePerModeFromRotatedAndCurrentFiles) {
  Fixture f;
  e2e::Process report(REPORT_BIN, {"--log-dir", f.log, "--chart", f.dir / "profit.svg"}, f.dir.path());
  ASSERT_EQ(report.Wait(e2e::Deadline(30s)), 0) << report.Stderr();
  const std::string want =
      "Journal: 2 files, 10 records, 3 invalid lines\n"
      "Period:  2024-01-02 08:10:00 UTC to 2024-01-02 10:20:00 UTC\n"
      "\n"
      "Triangle mode\n"
      "  executions            3\n"
      "  total profit          2.000000 USDC\n"
      "  mean profit           0.666667 USDC\n"
      "  best triangles by profit\n"
      "     #  triangle                                   count    profit USDC\n"
      "     1  [BNBUSDC -> ETHBNB -> ETHUSDC]                 1       1.250000\n"
      "     2  [BTCUSDC -> ETHBTC -> ETHUSDC]                 2       0.750000\n"
      "\n"
      "Grid mode\n"
      "  positions opened      3\n"
      "  positions closed      2\n"
      "  wins / losses         1 / 1\n"
      "  win rate              50.0 %\n"
      "  total profit          0.430000 USDC\n"
      "  mean holding time     20m 15s\n"
      "  open positions left   1\n"
      "  profit per symbol\n"
      "    symbol          closed  wins    profit USDC\n"
      "    BTCUSDC              1     1       0.630000\n"
      "    ETHUSDC              1     0      -0.200000\n"
      "\n"
      "Normal mode\n"
      "  positions opened      1\n"
      "  positions closed      1\n"
      "  wins / losses         0 / 1\n"
      "  win rate              0.0 %\n"
      "  total profit          -0.110000 USDC\n"
      "  mean holding time     30m 00s\n"
      "  open positions left   0\n"
      "  profit per symbol\n"
      "    symbol          closed  wins    profit USDC\n"
      "    ETHUSDC              1     0      -0.110000\n"
      "\n"
      "Invalid lines (3, skipped)\n"
      "  " + f.log + "/simulated-trades-2024-01-02T10-00-00.000.log:4: not a JSON object\n"
      "  " + f.log + "/simulated-trades.log:8: unknown action\n"
      "  " + f.log + "/simulated-trades.log:9: triangle record without a profit\n"
      "\n"
      "Chart: " + f.dir / "profit.svg" + "\n";
  EXPECT_EQ(report.Stdout(), want);

  // The chart is XML with one line per mode and one point per profit-bearing record.
  boost::property_tree::ptree svg;
  std::istringstream in(e2e::ReadFile(f.dir / "profit.svg"));
  ASSERT_NO_THROW(boost::property_tree::read_xml(in, svg));
  std::map<std::string, int> points;
  for (const auto& [name, node] : svg.get_child("svg")) {
    if (name != "polyline") continue;
    std::istringstream pts(node.get<std::string>("<xmlattr>.points"));
    std::string p;
    int n = 0;
    while (pts >> p) ++n;
    points[node.get<std::string>("<xmlattr>.id")] = n;
  }
  EXPECT_EQ(points, (std::map<std::string, int>{{"triangle", 3}, {"grid", 2}, {"normal", 1}}));
  const std::string text = e2e::ReadFile(f.dir / "profit.svg");
  EXPECT_NE(text.find("cumulative profit (USDC)"), std::string::npos);
  EXPECT_NE(text.find("time (UTC)"), std::string::npos);
  EXPECT_NE(text.find(">2024-01-02<"), std::string::npos);
}

TEST(Report, MissingJournalIsAnErrorAndEmptyJournalReportsNothing) {
  e2e::TempDir dir;
  e2e::Process missing(REPORT_BIN, {"--log-dir", dir / "nowhere"}, dir.path());
  EXPECT_EQ(missing.Wait(e2e::Deadline(30s)), 1);
  EXPECT_NE(missing.Stderr().find("no journal"), std::string::npos);

  std::filesystem::create_directories(dir / "log");
  e2e::WriteFile(dir / "log/simulated-trades.log", "");
  e2e::Process empty(REPORT_BIN, {"--chart", dir / "c.svg"}, dir.path());
  ASSERT_EQ(empty.Wait(e2e::Deadline(30s)), 0) << empty.Stderr();
  EXPECT_NE(empty.Stdout().find("Triangle mode\n  no executions\n"), std::string::npos) << empty.Stdout();
  EXPECT_NE(empty.Stdout().find("Grid mode\n  no positions\n"), std::string::npos);
  EXPECT_NE(e2e::ReadFile(dir / "c.svg").find("no profit records"), std::string::npos);
}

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
      EXPECT_EQ(ns / 1'000'000'000, c.seconds) << c.text;
    }
  }
}

}  // namespace
