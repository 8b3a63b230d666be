#include "populator.h"

#include <cstdlib>
#include <iostream>
#include <map>
#include <string_view>

#include "base/escape.h"
#include "base/text.h"
#include "client/client.h"
#include "dotenv/dotenv.h"
#include "lists.h"

namespace populator {
namespace {

constexpr const char* kDefaultAPIURL = "https://api.binance.com";

std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Error texts may carry what the exchange sent or a name made from BASE_ASSETS: their control
// characters are shown escaped.
std::string Printable(const std::string& text) { return utils::Escaped(text, utils::Escaping::Terminal); }

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::vector<std::string> SplitAssets(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) {
      items.push_back(text.substr(start));
      return items;
    }
    items.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
}

utils::Result<client::ExchangeInfo> GetTickers(const std::string& apiKey, const std::string& apiSecret) {
  std::string base = Getenv("BINANCE_API_URL");
  if (base.empty()) base = kDefaultAPIURL;
  client::Client c(apiKey, apiSecret, base);
  auto result = c.GetExchangeInfo();
  if (result.err) std::cout << Printable(result.err.Text()) << std::endl;
  return result;
}

int Run() {
  // Every list is written beside its file and replaces it only once all are complete: on any
  // failure below, the lists of the last good run stay as they were.
  PairLists lists;
  RemoveTemporariesOnSignal(&lists);
  if (auto eth = lists.Open("pairs_eth.txt"); eth.err) {
    std::cerr << Printable(eth.err.Text()) << std::endl;
    return 1;
  }

  if (auto err = dotenv::Load(".env"); err) {
    std::cerr << "Error loading .env file" << std::endl;
    return 1;
  }

  const std::string apiKey = Getenv("BINANCE_API_KEY");
  const std::string apiSecret = Getenv("BINANCE_SECRET_KEY");
  const std::vector<std::string> assets = SplitAssets(Getenv("BASE_ASSETS"));

  // Asset as written in BASE_ASSETS -> its list; assets naming the same file share it.
  std::map<std::string, int> files;
  for (const auto& asset : assets) {
    auto f = lists.Open("pairs_" + utils::Lower(asset) + ".txt");
    if (f.err) {
      std::cerr << Printable(f.err.Text()) << std::endl;
      return 1;
    }
    files[asset] = f.value;
  }

  auto info = GetTickers(apiKey, apiSecret);
  if (info.err) {
    std::cout << "Error fetching tickers: " << Printable(info.err.Text()) << std::endl;
    return 1;
  }

  for (const auto& symbol : info.value.Symbols) {
    if (symbol.Status != "TRADING") continue;
    if (symbol.Symbol.find("PAXG") != std::string::npos) continue;
    for (const auto& asset : assets) {
      if (EndsWith(symbol.Symbol, asset)) lists.Add(files[asset], symbol.Symbol);
    }
  }

  if (auto err = lists.Commit()) {
    std::cout << "Error writing to file: " << Printable(err.Text()) << std::endl;
    return 1;
  }
  return 0;
}

}  // namespace populator
