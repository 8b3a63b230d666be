#pragma once
// The bot's order book for a generated workload (workload.h), built in-process as start-up
// builds it (exchange information, then the first snapshot stored), and a log writer that
// drops everything. Shared by the benchmarks that run the bot's own code on the workload.
#include <memory>
#include <string_view>

#include "arbitrage/orderbook.h"
#include "client/decode.h"
#include "currency/pairs.h"
#include "logger/logger.h"
#include "workload.h"

namespace benchbook {

class NullWriter : public logger::Writer {
 public:
  utils::Error Write(std::string_view) override { return {}; }
};

// simulation: the mode of the order book's configuration (live orders need a client too).
inline std::shared_ptr<arbitrage::Orderbook> BotOrderBook(const workload::Workload& w, bool simulation = true) {
  currency::ResetPairsForTest();
  for (const auto& s : w.symbols) currency::AllSymbols[s.name] = currency::Pair{{s.base}, {s.quote}};
  auto [info, err] = client::DecodeExchangeInfo(w.exchangeInfoJson);
  if (err) return nullptr;
  utils::Config config;
  config.GeneralConfig->TradingMode = "triangle";
  config.GeneralConfig->SimulationMode = simulation;
  config.GeneralConfig->VerboseLogging = false;
  auto ob = arbitrage::BuildOrderBook(info, nullptr, config);
  auto [tickers, terr] = client::DecodeBookTickers(w.bookTickerJson);
  for (const auto& t : tickers) ob->UpdateBookTicker(t.Symbol, {t.BidPrice, t.BidQty, t.AskPrice, t.AskQty, 0});
  return ob;
}

}  // namespace benchbook
