/*
 * Checks the text forms of currencies and pairs, and FillPairs, which reads one pairs_<quote>.txt
 * file per quote currency from the directory in VELMORA_ROOT into AllSymbols and the per-quote
 * tables. Invalid lines and unreadable files are reported on standard output, which Fill captures
 * so the tests can compare it whole. Because FillPairs fills the tables only once, the fixture
 * calls ResetPairsForTest around each test and points VELMORA_ROOT at its own temporary directory.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "currency/pairs.h"

namespace {

namespace fs = std::filesystem;
using currency::Currency;
using currency::Pair;

TEST(Currency, TextForms) {
  // Symbols are upper-cased whatever case they are given in.
  EXPECT_EQ((Currency{"btc"}).String(), "BTC");
  EXPECT_EQ((Pair{{"eth"}, {"Usdc"}}).String(), "ETHUSDC");
  // A pair with an empty base prints as its quote alone.
  EXPECT_EQ((Pair{{""}, {"USDC"}}).String(), "USDC");
  EXPECT_EQ(currency::USDC.String(), "USDC");
  std::string order;
  // The expected string fixes the order of QuoteCurrencies as well as its members.
  for (const auto& c : currency::QuoteCurrencies) order += c.Symbol + " ";
  EXPECT_EQ(order, "USDC BTC ETH BNB DOGE TRX XRP ");
}

class FillPairsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps the directories of test processes running side by side apart.
    dir_ = fs::temp_directory_path() / ("pairs_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    ::setenv("VELMORA_ROOT", dir_.c_str(), 1);
    // Resetting before the test as well as after it keeps tables filled earlier in the process
    // from hiding what this test's files give.
    currency::ResetPairsForTest();
  }
  void TearDown() override {
    currency::ResetPairsForTest();
    ::unsetenv("VELMORA_ROOT");
    fs::remove_all(dir_);
  }
  void Write(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }
  // Writes an empty list for every quote currency, so that only the files a test writes matter.
  void WriteAllEmpty() {
    // The names follow the order of QuoteCurrencies, in lower case.
    for (const char* q : {"usdc", "btc", "eth", "bnb", "doge", "trx", "xrp"}) Write(std::string("pairs_") + q + ".txt", "");
  }
  std::string Fill() {
    ::testing::internal::CaptureStdout();
    currency::FillPairs();
    return ::testing::internal::GetCapturedStdout();
  }
  fs::path dir_;
};

TEST_F(FillPairsTest, FillsTablesByQuoteCurrency) {
  WriteAllEmpty();
  // CRLF line ends and a last line without a newline are read. The rejected lines are USDCBTC, the
  // blank line, the one with a trailing blank and the lower-case one. Repeated symbols are not
  // reported. PAXGUSDC is dropped without a report.
  Write("pairs_usdc.txt", "ETHUSDC\r\nBTCUSDC\r\nPAXGUSDC\r\nUSDCBTC\r\nUSDC\r\n\r\nBTCUSDC \r\nbtcusdc\r\nETHUSDC");
  Write("pairs_btc.txt", "ETHBTC\nBNBBTC\n");
  Write("pairs_eth.txt", "LINKETH\n");
  Write("pairs_bnb.txt", "ADABNB\n");
  Write("pairs_doge.txt", "SHIBDOGE\nPAXGDOGE\n");
  Write("pairs_trx.txt", "WINTRX\n");
  Write("pairs_xrp.txt", "XRPXRP\n");

  EXPECT_EQ(Fill(),
            "Invalid pair USDCBTC\n"
            "Invalid pair \n"
            "Invalid pair BTCUSDC \n"
            "Invalid pair btcusdc\n");

  const std::unordered_map<std::string, Pair> want = {
      {"ETHUSDC", {{"ETH"}, {"USDC"}}},  {"BTCUSDC", {{"BTC"}, {"USDC"}}}, {"USDC", {{""}, {"USDC"}}},
      {"ETHBTC", {{"ETH"}, {"BTC"}}},    {"BNBBTC", {{"BNB"}, {"BTC"}}},   {"LINKETH", {{"LINK"}, {"ETH"}}},
      {"ADABNB", {{"ADA"}, {"BNB"}}},    {"SHIBDOGE", {{"SHIB"}, {"DOGE"}}}, {"WINTRX", {{"WIN"}, {"TRX"}}},
      {"XRPXRP", {{"XRP"}, {"XRP"}}},
  };
  // Every valid pair from every file lands in AllSymbols, keyed by its symbol; PAXGDOGE is missing
  // just as PAXGUSDC is.
  EXPECT_EQ(currency::AllSymbols, want);

  // The per-quote tables hold pointers to pairs; dereferencing them into a std::map gives an
  // ordered value to compare.
  auto keys = [](const auto& table) {
    std::map<std::string, Pair> out;
    for (const auto& [k, v] : table) out.emplace(k, *v);
    return out;
  };
  using M = std::map<std::string, Pair>;
  EXPECT_EQ(keys(currency::USDCSymbols),
            (M{{"BTCUSDC", {{"BTC"}, {"USDC"}}}, {"ETHUSDC", {{"ETH"}, {"USDC"}}}, {"USDC", {{""}, {"USDC"}}}}));
  EXPECT_EQ(keys(currency::BTCSymbols), (M{{"BNBBTC", {{"BNB"}, {"BTC"}}}, {"ETHBTC", {{"ETH"}, {"BTC"}}}}));
  EXPECT_EQ(keys(currency::ETHSymbols), (M{{"LINKETH", {{"LINK"}, {"ETH"}}}}));
  EXPECT_EQ(keys(currency::BNBSymbols), (M{{"ADABNB", {{"ADA"}, {"BNB"}}}}));
  EXPECT_EQ(currency::AllSymbols.at("ETHUSDC").String(), "ETHUSDC");
}

// A missing or unreadable file is reported and skipped while the others are still read. The
// reports come in quote-currency order, with the path under VELMORA_ROOT.
TEST_F(FillPairsTest, UnreadableFilesAreReportedAndSkipped) {
  WriteAllEmpty();
  fs::remove(dir_ / "pairs_btc.txt");
  fs::remove(dir_ / "pairs_xrp.txt");
  // An over-long line discards the whole file, including the valid lines before it.
  Write("pairs_eth.txt", "LINKETH\n" + std::string(70000, 'A') + "ETH\n");
  Write("pairs_doge.txt", "SHIBDOGE\n");
  const std::string root = dir_.string();
  EXPECT_EQ(Fill(),
            "Error reading BTC pairs: open " + root + "/pairs_btc.txt: No such file or directory\n"
            "Error reading ETH pairs: read " + root + "/pairs_eth.txt: line too long (65536 bytes or more)\n"
            "Error reading XRP pairs: open " + root + "/pairs_xrp.txt: No such file or directory\n");
  // Only SHIBDOGE survives, because LINKETH was discarded with the rest of its file.
  EXPECT_EQ(currency::AllSymbols.size(), 1u);
  EXPECT_TRUE(currency::AllSymbols.count("SHIBDOGE"));
  EXPECT_TRUE(currency::ETHSymbols.empty());
}

// A second Fill after the files change neither reports the BAD line nor the missing file, and it
// keeps the first contents.
TEST_F(FillPairsTest, FillsOnlyOnce) {
  WriteAllEmpty();
  Write("pairs_usdc.txt", "BTCUSDC\n");
  EXPECT_EQ(Fill(), "");
  Write("pairs_usdc.txt", "ETHUSDC\nBAD\n");
  fs::remove(dir_ / "pairs_btc.txt");
  EXPECT_EQ(Fill(), "");  // the files are not read again
  EXPECT_EQ(currency::AllSymbols.size(), 1u);
  EXPECT_TRUE(currency::AllSymbols.count("BTCUSDC"));
}

}  // namespace
