/*
 * Turns the stream keeper's notices into log lines and into stale marks on the connection's
 * symbols, and refreshes those symbols' prices after a reopen. The constructor resolves the symbol
 * names against the order book once. beginOutage and endOutage add and remove exactly one stale
 * count per symbol, and outage_ makes a repeated drop or refresh count only once. A drop starts
 * the outage, and only a refresh notice ends it, so a reopen alone leaves the symbols stale.
 * Refresh stores snapshot tickers only for the symbols that the stream has not updated since the
 * request went out.
 */
#include "app/stream_watch.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <unordered_map>

#include "arbitrage/orderbook.h"
#include "client/client.h"
#include "logger/logger.h"

namespace {

// Whole seconds print as seconds, anything else as milliseconds: 5000 ms gives "5 s", 1500 ms
// gives "1500 ms".
std::string DurationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

}  // namespace

StreamWatch::StreamWatch(BookTickerHandler handler, const std::vector<std::string>& symbols, bool reconnect)
    : handler_(std::move(handler)), reconnect_(reconnect) {
  // front() is read only when there is exactly one symbol; an empty list gives "0 symbols".
  what_ = symbols.size() == 1 ? "1 symbol (" + symbols.front() + ")" : std::to_string(symbols.size()) + " symbols";
  // Without an order book no symbol is tracked: outages then mark nothing, and Refresh returns no
  // error without reading anything.
  if (!handler_.orderbook) return;
  symbols_.reserve(symbols.size());
  for (const auto& key : symbols) {
    if (auto symbol = handler_.orderbook->Find(key)) symbols_.push_back(std::move(symbol));
  }
}

// Symbols still counted stale stay so: the mode is stopping, and a bot cycle that runs
// before it has stopped must not trade on them.
StreamWatch::~StreamWatch() = default;

client::KeeperHooks StreamWatch::Hooks() {
  client::KeeperHooks hooks;
  hooks.notify = [this](const client::KeeperNotice& n) { Notice(n); };
  hooks.refresh = [this] { return Refresh(); };
  return hooks;
}

void StreamWatch::beginOutage() {
  // A second drop before the refresh adds no count, so the single endOutage brings every symbol
  // back to its earlier count.
  if (outage_) return;
  outage_ = true;
  for (const auto& s : symbols_) s->StaleStreams.fetch_add(1, std::memory_order_relaxed);
}

void StreamWatch::endOutage() {
  if (!outage_) return;
  outage_ = false;
  // Release: the refreshed tickers are stored before the count drops.
  for (const auto& s : symbols_) s->StaleStreams.fetch_sub(1, std::memory_order_release);
}

void StreamWatch::Notice(const client::KeeperNotice& n) {
  using client::KeeperEvent;
  switch (n.event) {
    case KeeperEvent::kDropped:
      // Marked stale before anything is logged, so no trade is decided on prices from the dropped
      // connection.
      beginOutage();
      // The read error through the error handler (at error level), then what happens next.
      handler_.HandleError(n.err);
      if (reconnect_) {
        logger::WarningFmt("Stream for %s dropped: %s. Reopening it; no trades on its symbols until their prices are "
                           "refreshed.",
                           what_, n.err.Text());
      } else {
        logger::WarningFmt("Stream for %s stays closed (STREAM_RECONNECT=false); no trades on its symbols.", what_);
      }
      break;
    case KeeperEvent::kReopenFailed:
      logger::WarningFmt("Stream for %s could not be reopened: %s. Next attempt in %s.", what_, n.err.Text(),
                         DurationText(n.retryIn));
      break;
    case KeeperEvent::kReopened:
      logger::InfoFmt("Stream for %s reopened after: %s (attempt %d).", what_, n.err.Text(), n.attempts);
      break;
    case KeeperEvent::kRefreshFailed:
      logger::WarningFmt("Prices of %s could not be refreshed: %s. Next attempt in %s.", what_, n.err.Text(),
                         DurationText(n.retryIn));
      break;
    case KeeperEvent::kRefreshed:
      // The outage ends only here, after a refresh has been reported.
      endOutage();
      logger::InfoFmt("Prices of %s refreshed; trading on them resumed.", what_);
      break;
    case KeeperEvent::kRenewFailed:
      logger::WarningFmt("Stream for %s could not be renewed: %s. Next attempt in %s; the open connection stays.",
                         what_, n.err.Text(), DurationText(n.retryIn));
      break;
    case KeeperEvent::kRenewed:
      logger::InfoFmt("Stream for %s renewed before the exchange's 24-hour limit.", what_);
      break;
  }
}

utils::Error StreamWatch::Refresh() {
  const auto& ob = handler_.orderbook;
  if (!ob || !ob->Client) return {};
  // Taken before the request, so a ticker that the stream stores while the request is out compares
  // as newer below and is kept.
  const auto requested = std::chrono::system_clock::now();
  std::vector<std::string> skipped;
  auto [tickers, err] = ob->Client->GetBookTickers(&skipped);
  if (err) return err;
  // Rows left out for a bad number: said for this connection's symbols only.
  for (const auto& name : skipped)
    if (std::any_of(symbols_.begin(), symbols_.end(),
                    [&](const auto& s) { return arbitrage::PairKey(s->Pair) == name; }))
      logger::WarningFmt("Price of %s left out of the snapshot: a number in it is not a plain decimal", name);
  // The keys view the snapshot's own strings; tickers outlives the map, so the views stay valid.
  std::unordered_map<std::string_view, const client::BookTicker*> byKey;
  byKey.reserve(tickers.size());
  for (const auto& t : tickers) byKey.emplace(t.Symbol, &t);
  for (const auto& symbol : symbols_) {
    auto it = byKey.find(arbitrage::PairKey(symbol->Pair));
    // A symbol that is missing from the snapshot keeps its old ticker.
    if (it == byKey.end()) continue;
    const client::BookTicker& t = *it->second;
    auto ticker = std::make_shared<const arbitrage::BookTicker>(
        arbitrage::BookTicker{t.BidPrice, t.BidQty, t.AskPrice, t.AskQty, 0});
    // The check and the store happen under the symbol's lock, so any writer holding the same lock
    // cannot slip in between them.
    std::lock_guard lock(symbol->Lock);
    // A ticker the stream stored after the request went out is at least as recent.
    if (symbol->LastUpdated.load(std::memory_order_relaxed) >= requested) continue;
    symbol->StoreTicker(std::move(ticker));
    symbol->LastUpdated.store(std::chrono::system_clock::now(), std::memory_order_relaxed);
  }
  // A successful refresh, even one that stored nothing, returns no error.
  return {};
}
