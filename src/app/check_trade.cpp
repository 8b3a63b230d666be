// `velmora check`: what the mode would trade, from the pair lists and the exchange's symbols,
// built as the run builds them (the same order book, triangle discovery and grid choice).
#include <string>

#include "app/check_parts.h"
#include "app/registry.h"
#include "base/modes.h"
#include "app/streams.h"
#include "arbitrage/orderbook.h"
#include "arbitrage/triangle.h"
#include "grid/grid.h"

namespace {

std::string Streams(size_t symbols) {
  const size_t n = (symbols + kSymbolsPerCombinedStream - 1) / kSymbolsPerCombinedStream;
  return std::to_string(n) + (n == 1 ? " combined stream" : " combined streams");
}

void Triangles(CheckReport& report, arbitrage::Orderbook& book) {
  const size_t triangles = arbitrage::FindTriangles(book).size();
  report.Row("triangles", std::to_string(triangles) + " found");
  report.Row("monitored", std::to_string(book.Symbols.size()) + " symbols on " + Streams(book.Symbols.size()));
  if (triangles == 0) report.Warn("no triangle: the pair lists and the exchange's symbols form no USDC cycle");
}

void Grid(CheckReport& report, const utils::Config& config, std::shared_ptr<client::Client> client,
          std::shared_ptr<arbitrage::Orderbook> book) {
  const auto bot = grid::NewGridTradingBot(config, std::move(client), book, nullptr);
  const size_t watched = bot->getAvailableSymbols().size();
  report.Row("watched", std::to_string(watched) + " USDC symbols (at most " +
                            std::to_string(grid::kMaxWatchedSymbols) + ")");
  report.Row("monitored", std::to_string(book->Symbols.size()) + " symbols on " + Streams(book->Symbols.size()));
  if (watched == 0) report.Refuse("no USDC symbol to watch: grid mode stops at start (no symbols available)");
}

void Normal(CheckReport& report, const utils::Config& config, const arbitrage::Orderbook& book) {
  const auto& n = *config.NormalConfig;
  for (const std::string& asset : n.QuoteAssets) {
    const std::string symbol = asset + n.BaseAsset;
    const bool listed = book.Find(symbol) != nullptr;
    report.Row(symbol, listed ? "tracked" : "not in the order book",
               listed ? "" : "(no pair list entry or not listed: never traded)");
    if (!listed) report.Warn(symbol + " is not in the order book: normal mode streams it but never trades it");
  }
}

}  // namespace

void CheckWhatItTrades(CheckReport& report, const utils::Config& config, std::shared_ptr<client::Client> client,
                       const client::ExchangeInfo& info, const std::vector<currency::PairList>& lists) {
  const std::string& mode = config.GeneralConfig->TradingMode;
  if (!FindMode(mode)) return;
  currency::StorePairs(lists);
  auto book = arbitrage::BuildOrderBook(info, client, config);
  report.Section("What " + mode + " mode would trade");
  report.Row("order book", std::to_string(book->Symbols.size()) + " symbols (pair lists and the exchange agree)");
  if (mode == utils::kTriangleMode) {
    Triangles(report, *book);
  } else if (mode == utils::kGridMode) {
    Grid(report, config, std::move(client), book);
  } else {
    Normal(report, config, *book);
  }
}
