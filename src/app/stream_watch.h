#pragma once
// What the bot does about one stream connection's life after it has opened: logs each
// drop (the read error through the handler's HandleError, at error level, then a warning
// saying whether it is reopened), reopen and renewal (info); marks the connection's symbols stale from a
// drop until their prices have been refreshed from the exchange's book-ticker snapshot
// after the reopen (no trade is decided on stale prices meanwhile); and does that refresh.
//
// One watch per stream worker. Its methods run on the worker's thread (the keeper calls
// them from Run); the symbols' stale counts and tickers are atomics of the order book.
#include <memory>
#include <string>
#include <vector>

#include "app/book_ticker_handler.h"
#include "base/result.h"
#include "client/stream_keeper.h"

namespace arbitrage {
class Orderbook;
class Symbol;
}  // namespace arbitrage

class StreamWatch {
 public:
  // symbols: the connection's symbols as given to the stream; those the order book
  // does not hold are left out. reconnect: whether a drop is followed by a reopen.
  StreamWatch(BookTickerHandler handler, const std::vector<std::string>& symbols, bool reconnect);
  ~StreamWatch();
  StreamWatch(const StreamWatch&) = delete;
  StreamWatch& operator=(const StreamWatch&) = delete;

  // Hooks bound to this watch, which must outlive the keeper's Run.
  client::KeeperHooks Hooks();

  void Notice(const client::KeeperNotice& notice);
  // Stores the snapshot's ticker of every symbol of the connection that the stream has
  // not updated since the request was sent; the symbols are then fresh again.
  utils::Error Refresh();

  // "150 symbols", or "1 symbol (BTCUSDC)".
  const std::string& What() const { return what_; }

 private:
  void beginOutage();
  void endOutage();

  BookTickerHandler handler_;
  bool reconnect_;
  std::string what_;
  std::vector<std::shared_ptr<arbitrage::Symbol>> symbols_;
  bool outage_ = false;  // the symbols are counted stale
};
