#include "app/book_ticker_handler.h"

#include "arbitrage/orderbook.h"
#include "latency.h"
#include "logger/logger.h"

void BookTickerHandler::HandleBookTickerEvent(const client::BookTickerEvent& event) const {
  auto symbol = orderbook->Find(event.Symbol);
  if (!symbol) {
    logger::WarningFmt("Symbol %s not found.", event.Symbol);
    return;
  }
  // Events that change only quantities are dropped.
  if (auto current = symbol->Ticker();
      current && current->AskPrice == event.AskPrice && current->BidPrice == event.BidPrice) {
    return;
  }
  arbitrage::BookTicker ticker{std::string(event.BidPrice), std::string(event.BidQty),
                               std::string(event.AskPrice), std::string(event.AskQty), event.UpdateID};
  // The symbol is already in hand: store through it rather than looking the key up again
  // (the same as UpdateBookTicker for a key that exists).
  utils::Error err = symbol->Update(std::move(ticker), *orderbook);
  if (event.ReceivedNs != 0) RecordArrivalLatency(event.ReceivedNs, client::SteadyNowNs());
  if (err) {
    logger::Error(err);
    return;
  }
  if (orderbook->Config.GeneralConfig->VerboseLogging) {
    logger::DebugFmt("Updated %s: Ask=%s, Bid=%s", event.Symbol, event.AskPrice, event.BidPrice);
  }
}

void BookTickerHandler::HandleError(const utils::Error& err) const { logger::Error(err); }
