#include "populator.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string_view>

#include "base/text.h"
#include "client/client.h"
#include "dotenv/dotenv.h"

namespace populator {
namespace {

constexpr const char* kDefaultAPIURL = "https://api.binance.com";

std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Opens a pair-list file for reading and writing, created rw-r--r-- (less the umask)
// and emptied when present. The descriptor stays open until the program ends.
utils::Result<int> OpenPairList(const std::string& name) {
  int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return utils::Fail<int>("open " + name + ": " + std::strerror(errno));
  return utils::Ok(fd);
}

utils::Error WriteLine(int fd, std::string_view line) {
  std::string buf(line);
  buf.push_back('\n');
  std::string_view rest = buf;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return utils::Error(std::string("write: ") + std::strerror(errno));
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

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
  if (result.err) std::cout << result.err.Text() << std::endl;
  return result;
}

int Run() {
  std::vector<int> open_files;  // kept open until the program ends
  auto eth = OpenPairList("pairs_eth.txt");
  if (eth.err) {
    std::cerr << eth.err.Text() << std::endl;
    return 1;
  }
  open_files.push_back(eth.value);

  if (auto err = dotenv::Load(".env"); err) {
    std::cerr << "Error loading .env file" << std::endl;
    return 1;
  }

  const std::string apiKey = Getenv("BINANCE_API_KEY");
  const std::string apiSecret = Getenv("BINANCE_SECRET_KEY");
  const std::vector<std::string> assets = SplitAssets(Getenv("BASE_ASSETS"));

  // Asset as written in BASE_ASSETS -> its file; a repeated asset replaces the earlier entry.
  std::map<std::string, int> files;
  for (const auto& asset : assets) {
    auto f = OpenPairList("pairs_" + utils::Lower(asset) + ".txt");
    if (f.err) {
      std::cerr << f.err.Text() << std::endl;
      return 1;
    }
    open_files.push_back(f.value);
    files[asset] = f.value;
  }

  auto info = GetTickers(apiKey, apiSecret);
  if (info.err) {
    std::cout << "Error fetching tickers: " << info.err.Text() << std::endl;
    return 0;
  }

  for (const auto& symbol : info.value.Symbols) {
    if (symbol.Status != "TRADING") continue;
    if (symbol.Symbol.find("PAXG") != std::string::npos) continue;
    for (const auto& asset : assets) {
      if (!EndsWith(symbol.Symbol, asset)) continue;
      if (auto err = WriteLine(files[asset], symbol.Symbol); err) {
        std::cout << "Error writing to file: " << err.Text() << std::endl;
      }
    }
  }

  for (int fd : open_files) ::close(fd);
  return 0;
}

}  // namespace populator
