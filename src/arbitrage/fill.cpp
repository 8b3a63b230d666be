// Loading symbol rules from the exchange, the first price snapshot and orderbook.csv.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "arbitrage/orderbook.h"
#include "base/text.h"
#include "client/client.h"
#include "client/records.h"
#include "currency/pairs.h"
#include "logger/logger.h"

namespace arbitrage {

namespace {

constexpr std::string_view kSnapshotHeader =
    "Symbol,BASE,QUOTE,basePrecision,quotePrecision,tickSize,stepSize,marketStepSize,minQty,marketMinQty,maxQty,"
    "marketMaxQty,minNotional,ASK,BID,updatedAt\n";

// Opens the snapshot file, truncating it; a new file is created with mode 0644 (less the
// umask). An existing file keeps its mode.
utils::Result<int> openSnapshot(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return {-1, utils::Error("open " + path + ": " + std::strerror(errno))};
  return utils::Ok(fd);
}

utils::Error writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return utils::Error("write " + path + ": " + std::strerror(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::string localTime(std::chrono::system_clock::time_point tp) {
  std::time_t t = std::chrono::system_clock::to_time_t(tp);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  size_t n = std::strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(buf, n);
}

// Stores a first ticker for every snapshot entry of the pair set and writes its row. The
// tickers are stored whatever happens to the file: a failed write (a full disk, an I/O
// error) is logged at error level and the count is still returned.
utils::Result<int64_t> writeRows(Orderbook& ob, int fd, const std::vector<client::BookTicker>& tickers,
                                 const std::string& path) {
  int64_t count = 0;
  std::string buf;
  for (const auto& t : tickers) {
    if (currency::AllSymbols.find(t.Symbol) == currency::AllSymbols.end()) continue;
    // A pair-set symbol that the exchange information lacked has no rules or time
    // stamp to show: it gets no row and is not counted, so every row is complete.
    std::shared_ptr<Symbol> sym = ob.Find(t.Symbol);
    if (!sym) continue;
    ob.UpdateBookTicker(t.Symbol, BookTicker{t.BidPrice, t.BidQty, t.AskPrice, t.AskQty, 0});
    const ExchangeFilter& f = sym->Filter;
    // Symbol,BASE,QUOTE,basePrecision,quotePrecision,tickSize,stepSize,marketStepSize,
    // minQty,marketMinQty,maxQty,marketMaxQty,minNotional,ASK,BID,updatedAt
    const std::string cols[] = {
        t.Symbol, utils::Upper(sym->Pair.Base.Symbol), utils::Upper(sym->Pair.Quote.Symbol),
        std::to_string(int{sym->BasePrecision}), std::to_string(int{sym->QuotePrecision}), f.TickSize, f.LotSize.StepSize,
        f.MarketLotSize.StepSize, f.LotSize.MinQty, f.MarketLotSize.MinQty, f.LotSize.MaxQty,
        f.MarketLotSize.MaxQty, f.MinNotional, t.AskPrice, t.BidPrice, localTime(sym->LastUpdated.load())};
    for (size_t i = 0; i < std::size(cols); ++i) {
      if (i > 0) buf.push_back(',');
      buf.append(cols[i]);
    }
    buf.push_back('\n');
    ++count;
  }
  if (utils::Error err = writeAll(fd, buf, path)) logger::Error(err);
  return utils::Ok(count);
}

// One warning for each ticker the snapshot decoder left out.
void warnSkippedPrices(const std::vector<std::string>& names) {
  for (const auto& name : names)
    logger::WarningFmt("Price of %s left out of the snapshot: a number in it is not a plain decimal", name);
}

}  // namespace

std::shared_ptr<Orderbook> BuildOrderBook(const client::ExchangeInfo& info, std::shared_ptr<client::Client> client,
                                          const utils::Config& config) {
  auto ob = std::make_shared<Orderbook>();
  ob->Config = config;
  ob->Client = std::move(client);
  for (const auto& s : info.Symbols) {
    auto pair = currency::AllSymbols.find(s.Symbol);
    if (pair == currency::AllSymbols.end()) continue;
    ExchangeFilter filter;
    for (const auto& f : s.Filters) {
      if (f.FilterType == "PRICE_FILTER") {
        filter.MinPrice = f.MinPrice;
        filter.MaxPrice = f.MaxPrice;
        filter.TickSize = f.TickSize;
      } else if (f.FilterType == "LOT_SIZE") {
        filter.LotSize = LotSize{f.MinQty, f.MaxQty, f.StepSize};
      } else if (f.FilterType == "MARKET_LOT_SIZE") {
        filter.MarketLotSize = LotSize{f.MinQty, f.MaxQty, f.StepSize};
      } else if (f.FilterType == "NOTIONAL") {
        filter.MinNotional = f.MinNotional;
      }
    }
    auto sym = std::make_shared<Symbol>();
    sym->Pair = pair->second;
    sym->BasePrecision = static_cast<int8_t>(static_cast<uint8_t>(s.BaseAssetPrecision & 0xff));
    sym->QuotePrecision = static_cast<int8_t>(static_cast<uint8_t>(s.QuoteAssetPrecision & 0xff));
    sym->Filter = std::move(filter);
    ob->Add(std::move(sym));
  }
  return ob;
}

utils::Result<std::shared_ptr<Orderbook>> FillOrderBook(std::shared_ptr<client::Client> client,
                                                        const utils::Config& config) {
  auto [info, err] = client->GetExchangeInfo();
  if (err) return {nullptr, err};
  for (const auto& name : info.Skipped)
    logger::WarningFmt("Symbol %s left out: a number in its exchange information is not a plain decimal", name);
  return utils::Ok(BuildOrderBook(info, std::move(client), config));
}

utils::Result<int64_t> Orderbook::FillPrices() {
  const std::string path = "orderbook.csv";
  auto [fd, oerr] = openSnapshot(path);
  if (oerr) return {0, oerr};
  writeAll(fd, kSnapshotHeader, path);  // a failed header write is ignored
  std::vector<std::string> skipped;
  auto [tickers, terr] = Client->GetBookTickers(&skipped);
  if (terr) {
    ::close(fd);
    return {0, terr};
  }
  warnSkippedPrices(skipped);
  auto res = writeRows(*this, fd, tickers, path);
  ::close(fd);
  return res;
}

utils::Result<int64_t> Orderbook::WriteSnapshot(const std::vector<client::BookTicker>& tickers,
                                                const std::string& path) {
  auto [fd, oerr] = openSnapshot(path);
  if (oerr) return {0, oerr};
  writeAll(fd, kSnapshotHeader, path);
  auto res = writeRows(*this, fd, tickers, path);
  ::close(fd);
  return res;
}

}  // namespace arbitrage
