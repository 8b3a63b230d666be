#pragma once
// What a strategy hears: the order book tells it that a symbol's price changed, and the run that
// drives it tells it that its period has passed and that the run stops. Triangle, grid and
// normal modes are such listeners; the order book knows nothing else of them.
//
// Threads: PriceChanged runs on the thread that stored the price (a stream's reading thread,
// several at once; the replay's one thread), after the symbol's lock was released; it must not
// block, and on triangle mode's hot path it allocates nothing. TimerFired runs on the run's
// timer (a thread of its own live, the replay's thread on the recording's clock), never two at
// once. Stop runs once, on the run's thread, after the streams have closed.
#include <chrono>

#include "base/result.h"

namespace arbitrage {

class Symbol;

class MarketListener {
 public:
  virtual ~MarketListener() = default;
  // The symbol's best bid or ask changed; the new ticker is stored. An error is logged by the
  // caller.
  virtual utils::Error PriceChanged(Symbol& symbol) = 0;
  // The listener's period has passed on the run's clock.
  virtual void TimerFired() {}
  // How often TimerFired is wanted; 0: never.
  virtual std::chrono::milliseconds Period() const { return std::chrono::milliseconds(0); }
  // The run stops: no call comes after this one.
  virtual void Stop() {}
};

}  // namespace arbitrage
