#pragma once
// The book-ticker event handler shared by every stream of a mode.
//
// Threads and locks: every stream's reading thread calls it at once, each with its own copy.
// It holds no state besides the order book pointer, which never changes, and takes no lock of
// its own; the order book's symbols guard their updates (arbitrage/orderbook.h).
#include <memory>

#include "client/stream.h"
#include "base/result.h"

namespace arbitrage {
class Orderbook;
}
namespace status {
class StreamStats;
}

struct BookTickerHandler {
  std::shared_ptr<arbitrage::Orderbook> orderbook;
  // The counts of the stream this copy serves (its worker sets it); null: not counted.
  status::StreamStats* stats = nullptr;

  // Stores a changed best bid or ask in the order book (in triangle mode this also
  // re-prices, and may trade, the symbol's triangles on the calling stream thread).
  void HandleBookTickerEvent(const client::BookTickerEvent& event) const;
  // Logs a stream's decoding or read error.
  void HandleError(const utils::Error& err) const;
};
