// `velmora check`: what the mode would trade, from the pair lists and the exchange's symbols,
// built as the run builds them (the same order book and the mode from the registry, which says
// what it would trade: the triangles found, the symbols watched, the pairs tracked).
#include <string>

#include "app/check_parts.h"
#include "client/stream.h"
#include "app/registry.h"
#include "app/streams.h"
#include "arbitrage/mode.h"
#include "arbitrage/orderbook.h"
#include "arbitrage/timers.h"

namespace {

std::string Streams(size_t symbols) {
  const size_t n = (symbols + client::kSymbolsPerCombinedStream - 1) / client::kSymbolsPerCombinedStream;
  return std::to_string(n) + (n == 1 ? " combined stream" : " combined streams");
}

// The mode over the order book as a run builds it, without a journal, a state file or a thread.
std::shared_ptr<arbitrage::Mode> CheckedMode(const ModeEntry& entry, const utils::Config& config,
                                             std::shared_ptr<client::Client> client,
                                             std::shared_ptr<arbitrage::Orderbook> book) {
  arbitrage::ModeContext c;
  c.config = config;
  c.book = std::move(book);
  c.client = std::move(client);
  c.timers = arbitrage::NewManualTimers(arbitrage::TimerService::Nanos(0));
  return entry.make(c);
}

}  // namespace

void CheckWhatItTrades(CheckReport& report, const utils::Config& config, std::shared_ptr<client::Client> client,
                       const client::ExchangeInfo& info, const std::vector<currency::PairList>& lists) {
  const std::string& name = config.GeneralConfig->TradingMode;
  const ModeEntry* entry = FindMode(name);
  if (!entry) return;
  currency::StorePairs(lists);
  auto book = arbitrage::BuildOrderBook(info, client, config);
  report.Section("What " + name + " mode would trade");
  report.Row("order book", std::to_string(book->Symbols.size()) + " symbols (pair lists and the exchange agree)");
  const auto mode = CheckedMode(*entry, config, std::move(client), book);
  const size_t streamed = mode->Streams().symbols.size();
  for (const arbitrage::CheckLine& line : mode->Check()) {
    switch (line.kind) {
      case arbitrage::CheckLine::Kind::kRow: report.Row(line.name, line.value, line.note); break;
      case arbitrage::CheckLine::Kind::kWarn: report.Warn(line.value); break;
      case arbitrage::CheckLine::Kind::kRefuse: report.Refuse(line.value); break;
      case arbitrage::CheckLine::Kind::kStreams:
        report.Row("monitored", std::to_string(streamed) + " symbols on " + Streams(streamed));
        break;
    }
  }
}
