/*
 * Tests that build the order book from exchange information and write the price snapshot file.
 * FillFixture swaps the global currency::AllSymbols pair set for a small one in SetUp, restores
 * the saved copy in TearDown, and gives each test a fresh temporary directory that is removed
 * afterwards. F and S build filter and symbol records, and LineCapture stands in for the logger's
 * writer so tests can read the lines logged. Several tests change process-wide state (umask, file
 * size limit, SIGXFSZ handler, working directory, log writer) and put it back before checking
 * results.
 */
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "arbitrage/orderbook.h"
#include "client/client.h"
#include "client/stand_ins.h"
#include "client/records.h"
#include "currency/pairs.h"
#include "logger/logger.h"

namespace arbitrage {
namespace {

// The column order of the snapshot file; its 150 bytes are checked below and sized the file limit
// in the write-failure test.
constexpr const char* kHeader =
    "Symbol,BASE,QUOTE,basePrecision,quotePrecision,tickSize,stepSize,marketStepSize,minQty,marketMinQty,maxQty,"
    "marketMaxQty,minNotional,ASK,BID,updatedAt\n";

// a, b and c become min, max and tick for PRICE_FILTER and min, max and step for either lot size;
// any other type keeps only a, as its minimum notional.
client::Filter F(std::string type, std::string a = "", std::string b = "", std::string c = "") {
  client::Filter f;
  f.FilterType = type;
  if (type == "PRICE_FILTER") {
    f.MinPrice = a, f.MaxPrice = b, f.TickSize = c;
  } else if (type == "LOT_SIZE" || type == "MARKET_LOT_SIZE") {
    f.MinQty = a, f.MaxQty = b, f.StepSize = c;
  } else {
    f.MinNotional = a;
  }
  return f;
}

// Every symbol built here is marked TRADING.
client::SymbolInfo S(std::string symbol, int64_t basePrec, int64_t quotePrec, std::vector<client::Filter> filters) {
  client::SymbolInfo s;
  s.Symbol = symbol;
  s.Status = "TRADING";
  s.BaseAssetPrecision = basePrec;
  s.QuoteAssetPrecision = quotePrec;
  s.Filters = std::move(filters);
  return s;
}

// Keeps every line it is given and never reports a write error.
struct LineCapture : logger::Writer {
  std::vector<std::string> lines;
  utils::Error Write(std::string_view line) override {
    lines.emplace_back(line);
    return {};
  }
};

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A pair set and the exchange information of a few symbols.
struct FillFixture : ::testing::Test {
  // Restored in TearDown so later tests see the pair set as it was.
  decltype(currency::AllSymbols) saved;
  std::filesystem::path dir;
  client::ExchangeInfo info;

  void AddPair(const std::string& key, const std::string& base, const std::string& quote) {
    currency::Pair p;
    p.Base.Symbol = base;
    p.Quote.Symbol = quote;
    currency::AllSymbols[key] = p;
  }

  void SetUp() override {
    saved = currency::AllSymbols;
    currency::AllSymbols.clear();
    AddPair("BTCUSDC", "BTC", "USDC");
    AddPair("ETHBTC", "ETH", "BTC");
    AddPair("SHIBDOGE", "SHIB", "DOGE");  // in the pair set, unknown to the exchange
    AddPair("ethusdc", "eth", "usdc");    // case differs from the exchange's text
    // BTCUSDC carries every filter kind, including an ICEBERG_PARTS record; ETHBTC has a quote
    // precision of 264; ETHUSDC can only match the lower-case pair key.
    info.Symbols = {
        S("BTCUSDC", 8, 8,
          {F("PRICE_FILTER", "0.01000000", "1000000.00000000", "0.01000000"), F("LOT_SIZE", "0.00001000", "9000.00000000", "0.00001000"),
           F("ICEBERG_PARTS", ""), F("MARKET_LOT_SIZE", "0.00000000", "60.00000000", "0.00000000"),
           F("NOTIONAL", "5.00000000")}),
        S("ETHBTC", 8, 264, {F("LOT_SIZE", "0.0001", "100000", "0.0001"), F("PRICE_FILTER", "0.00001", "922327", "0.00001")}),
        S("ETHUSDC", 8, 8, {}),
        S("XRPUSDC", 8, 8, {}),  // not in the pair set
    };
    // mkdtemp fills in the XXXXXX in place, so the template has to be a writable buffer.
    char tmpl[] = "/tmp/velmora-fill-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override {
    currency::AllSymbols = saved;
    std::filesystem::remove_all(dir);
  }
};

TEST_F(FillFixture, BuildKeepsPairSetSymbolsWithTheirRules) {
  utils::Config cfg;
  auto ob = BuildOrderBook(info, nullptr, cfg);
  ASSERT_NE(ob, nullptr);
  // XRPUSDC is outside the pair set and ETHUSDC's pair key differs in case, so only two of the
  // four exchange symbols are kept.
  EXPECT_EQ(ob->Symbols.size(), 2u);  // BTCUSDC, ETHBTC
  EXPECT_EQ(ob->Find("XRPUSDC"), nullptr);
  EXPECT_EQ(ob->Find("ETHUSDC"), nullptr);
  EXPECT_EQ(ob->Config.GeneralConfig, cfg.GeneralConfig);

  auto btc = ob->Find("BTCUSDC");
  ASSERT_NE(btc, nullptr);
  EXPECT_EQ(btc->Pair.Base.Symbol, "BTC");
  EXPECT_EQ(btc->Filter.MinPrice, "0.01000000");
  EXPECT_EQ(btc->Filter.MaxPrice, "1000000.00000000");
  EXPECT_EQ(btc->Filter.TickSize, "0.01000000");
  EXPECT_EQ(btc->Filter.LotSize.StepSize, "0.00001000");
  EXPECT_EQ(btc->Filter.LotSize.MinQty, "0.00001000");
  EXPECT_EQ(btc->Filter.LotSize.MaxQty, "9000.00000000");
  EXPECT_EQ(btc->Filter.MarketLotSize.MaxQty, "60.00000000");
  EXPECT_EQ(btc->Filter.MinNotional, "5.00000000");
  // No ticker exists until a snapshot stores one.
  EXPECT_EQ(btc->Ticker(), nullptr);

  auto eth = ob->Find("ETHBTC");
  ASSERT_NE(eth, nullptr);
  EXPECT_EQ(eth->QuotePrecision, 8);  // the low 8 bits of 264
  // ETHBTC has no MARKET_LOT_SIZE or NOTIONAL filter, so those fields stay empty.
  EXPECT_EQ(eth->Filter.MarketLotSize.StepSize, "");
  EXPECT_EQ(eth->Filter.MinNotional, "");
}

TEST_F(FillFixture, LaterRecordsReplaceEarlierOnes) {
  // A second ETHBTC record after the first: its precision of 6 replaces 8, and of its two LOT_SIZE
  // filters the later one's step of 0.5 is kept.
  info.Symbols.push_back(S("ETHBTC", 6, 6, {F("LOT_SIZE", "1", "2", "1"), F("LOT_SIZE", "3", "4", "0.5")}));
  auto ob = BuildOrderBook(info, nullptr, utils::Config{});
  auto eth = ob->Find("ETHBTC");
  ASSERT_NE(eth, nullptr);
  EXPECT_EQ(eth->BasePrecision, 6);
  EXPECT_EQ(eth->Filter.LotSize.StepSize, "0.5");
  EXPECT_EQ(eth->Filter.TickSize, "");  // the later record has no price filter
}

// Rows follow the order of the tickers given, and the count is the number of rows written.
TEST_F(FillFixture, SnapshotFileRowsInResponseOrder) {
  auto ob = BuildOrderBook(info, nullptr, utils::Config{});
  std::vector<client::BookTicker> tickers = {
      {"ETHBTC", "0.05000000", "3.1", "0.05010000", "4.2"},
      {"XRPUSDC", "1", "1", "2", "2"},       // outside the pair set: skipped
      {"SHIBDOGE", "0.1", "1", "0.2", "1"},  // in the pair set, not in the order book: skipped
      {"BTCUSDC", "60000.01000000", "0.5", "60000.02000000", "0.7"},
  };
  auto path = (dir / "orderbook.csv").string();
  auto [count, err] = ob->WriteSnapshot(tickers, path);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(count, 2);

  std::string text = ReadFile(path);
  // The file must begin with the header.
  ASSERT_EQ(text.rfind(kHeader, 0), 0u);
  EXPECT_EQ(std::string(kHeader).size(), 150u);
  std::string rows = text.substr(std::string(kHeader).size());
  // ASK comes before BID, so ETHBTC's ask 0.05010000 precedes its bid 0.05000000; filters a symbol
  // lacks are empty fields; each row's time is captured for the check below.
  std::regex re(
      "ETHBTC,ETH,BTC,8,8,0.00001,0.0001,,0.0001,,100000,,,0.05010000,0.05000000,(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)\n"
      "BTCUSDC,BTC,USDC,8,8,0.01000000,0.00001000,0.00000000,0.00001000,0.00000000,9000.00000000,60.00000000,"
      "5.00000000,60000.02000000,60000.01000000,(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(rows, m, re)) << rows;

  // The time is the moment the ticker was stored, in local time.
  auto eth = ob->Find("ETHBTC");
  // The expected time is the stored LastUpdated rendered in the same format.
  std::time_t t = std::chrono::system_clock::to_time_t(eth->LastUpdated.load());
  std::tm tm{};
  localtime_r(&t, &tm);
  char want[32];
  std::strftime(want, sizeof(want), "%Y-%m-%d %H:%M:%S", &tm);
  EXPECT_EQ(m[1].str(), want);
  ASSERT_NE(eth->Ticker(), nullptr);
  EXPECT_EQ(eth->Ticker()->AskQty, "4.2");
  // The snapshot ticker carries no update id, so it stays 0.
  EXPECT_EQ(eth->Ticker()->UpdateID, 0);
}

TEST_F(FillFixture, SnapshotFileIsTruncatedKeepsAnExistingModeAndIsCreated0644) {
  auto ob = BuildOrderBook(info, nullptr, utils::Config{});
  auto path = (dir / "orderbook.csv").string();
  {
    // 5000 bytes of old content, far longer than a header, so truncation shows.
    std::ofstream old(path);
    old << std::string(5000, 'x');
  }
  ::chmod(path.c_str(), 0600);
  auto [count, err] = ob->WriteSnapshot({}, path);
  ASSERT_FALSE(err);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(ReadFile(path), kHeader);  // an empty snapshot: header only
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);  // the user's choice stands

  // A new file is created 0644, less what the umask takes away.
  for (mode_t mask : {mode_t{022}, mode_t{077}}) {
    // A distinct name per mask, so each write creates a new file.
    auto fresh = (dir / ("fresh-" + std::to_string(mask) + ".csv")).string();
    // The umask is process-wide, so it is restored right after the write.
    mode_t prev = ::umask(mask);
    ob->WriteSnapshot({{"BTCUSDC", "1", "1", "2", "2"}}, fresh);
    ::umask(prev);
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    // A mask of 022 gives 0644 and 077 gives 0600.
    EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);
  }
}

// A file that takes the header but not the rows (here a file size limit, as on a full
// disk): the write error is logged, every ticker is stored and the count comes back.
TEST_F(FillFixture, FailedRowWriteIsLoggedAndTheRunGoesOn) {
  auto capture = std::make_shared<LineCapture>();
  logger::Log().SetWriter(capture);
  auto ob = BuildOrderBook(info, nullptr, utils::Config{});
  auto path = (dir / "orderbook.csv").string();
  std::vector<client::BookTicker> tickers = {{"ETHBTC", "0.05000000", "3.1", "0.05010000", "4.2"},
                                             {"BTCUSDC", "60000.01000000", "0.5", "60000.02000000", "0.7"}};
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // With SIGXFSZ ignored, a write past the size limit fails with an error instead of ending the
  // process.
  auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 200;  // room for the 150-byte header only
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto [count, err] = ob->WriteSnapshot(tickers, path);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, savedSignal);
  // A fresh writer, so later logging does not land in this capture.
  logger::Log().SetWriter(std::make_shared<LineCapture>());

  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(count, 2);
  EXPECT_NE(ob->Find("ETHBTC")->Ticker(), nullptr);
  EXPECT_NE(ob->Find("BTCUSDC")->Ticker(), nullptr);
  // Exactly one line: an error naming the file.
  ASSERT_EQ(capture->lines.size(), 1u);
  EXPECT_EQ(capture->lines[0].rfind(R"({"level":"error")", 0), 0u) << capture->lines[0];
  EXPECT_NE(capture->lines[0].find("write " + path), std::string::npos) << capture->lines[0];
}

// One bad number in the exchange information or the price snapshot leaves out its symbol or
// price only, with one warning in the bot's log naming it; the rest loads.
TEST_F(FillFixture, BadRowsAreLeftOutWithAWarningNamingThem) {
  // Added to the pair set so that the server's third symbol is kept.
  AddPair("BNBUSDC", "BNB", "USDC");
  standin::HttpServer server([](const standin::http::request<standin::http::string_body>& req) {
    if (req.target() == "/api/v3/exchangeInfo")
      return standin::Reply{200, R"({"symbols":[{"symbol":"BTCUSDC","baseAssetPrecision":8,"filters":[]},)"
                                 R"({"symbol":"ETHBTC","filters":[{"filterType":"LOT_SIZE","stepSize":"1e-4"}]},)"
                                 R"({"symbol":"BNBUSDC","baseAssetPrecision":8,"filters":[]}]})"};
    return standin::Reply{200, R"([{"symbol":"BTCUSDC","bidPrice":"-1","bidQty":"1","askPrice":"2","askQty":"1"},)"
                               R"({"symbol":"BNBUSDC","bidPrice":"300","bidQty":"1","askPrice":"301","askQty":"1"}])"};
  });
  auto capture = std::make_shared<LineCapture>();
  logger::Log().SetWriter(capture);
  auto [ob, err] = FillOrderBook(std::make_shared<client::Client>("", "", server.Address()), utils::Config{});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_NE(ob->Find("BTCUSDC"), nullptr);
  EXPECT_EQ(ob->Find("ETHBTC"), nullptr);
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir);  // orderbook.csv goes there
  // Only BNBUSDC's price is stored, so the count is 1.
  auto [count, priceErr] = ob->FillPrices();
  std::filesystem::current_path(cwd);
  logger::Log().SetWriter(std::make_shared<LineCapture>());
  ASSERT_FALSE(priceErr) << priceErr.Text();
  EXPECT_EQ(count, 1);
  EXPECT_EQ(ob->Find("BTCUSDC")->Ticker(), nullptr);
  ASSERT_NE(ob->Find("BNBUSDC")->Ticker(), nullptr);
  EXPECT_EQ(ob->Find("BNBUSDC")->Ticker()->BidPrice, "300");
  // Two warnings, in order: the symbol left out at build, then the price left out of the snapshot.
  ASSERT_EQ(capture->lines.size(), 2u);
  EXPECT_EQ(capture->lines[0].rfind(R"({"level":"warn")", 0), 0u) << capture->lines[0];
  EXPECT_NE(capture->lines[0].find("Symbol ETHBTC left out: a number in its exchange information is not a plain "
                                   "decimal"),
            std::string::npos)
      << capture->lines[0];
  EXPECT_NE(capture->lines[1].find("Price of BTCUSDC left out of the snapshot: a number in it is not a plain decimal"),
            std::string::npos)
      << capture->lines[1];
}

TEST_F(FillFixture, UnopenableFileIsAnErrorWithNoRowsStored) {
  auto ob = BuildOrderBook(info, nullptr, utils::Config{});
  // The parent directory does not exist, so the file cannot be opened; unlike a failed row write,
  // this returns an error and stores no ticker.
  auto [count, err] = ob->WriteSnapshot({{"BTCUSDC", "1", "1", "2", "2"}}, (dir / "missing" / "orderbook.csv").string());
  EXPECT_TRUE(err);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(ob->Find("BTCUSDC")->Ticker(), nullptr);
}

}  // namespace
}  // namespace arbitrage
