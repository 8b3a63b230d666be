#include "app/book_ticker_handler.h"

#include "arbitrage/orderbook.h"
#include "logger/logger.h"
#include "status/latency.h"
#include "status/streams.h"

void BookTickerHandler::HandleBookTickerEvent(const client::BookTickerEvent& event) const {
  if (stats) stats->Received();
  arbitrage::Symbol* symbol = orderbook->Lookup(event.Symbol);
  if (!symbol) {
    logger::WarningFmt("Symbol %s not found.", event.Symbol);
    return;
  }
  // Events that change only quantities are dropped.
  if (symbol->SamePrices(event.AskPrice, event.BidPrice)) return;
  // The symbol is already in hand: store through it rather than looking the key up again
  // (the same as UpdateBookTicker for a key that exists). The texts are copied into the
  // symbol, not into a ticker of their own.
  const arbitrage::BookTickerView ticker{event.BidPrice, event.BidQty, event.AskPrice, event.AskQty, event.UpdateID};
  utils::Error err = symbol->Update(ticker, *orderbook);
  if (stats) stats->Applied();
  if (event.ReceivedNs != 0) status::RecordArrivalLatency(event.ReceivedNs, client::SteadyNowNs());
  if (err) {
    logger::Error(err);
    return;
  }
  if (orderbook->Config.GeneralConfig->VerboseLogging) {
    logger::DebugFmt("Updated %s: Ask=%s, Bid=%s", event.Symbol, event.AskPrice, event.BidPrice);
  }
}

void BookTickerHandler::HandleError(const utils::Error& err) const { logger::Error(err); }
