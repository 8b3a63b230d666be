#pragma once
// The three mode runners. Each returns when its mode has stopped.
#include <functional>
#include <memory>
#include <string>

namespace arbitrage {
class Orderbook;
}

void startTriangleArbitrage();
void startGridTrading(std::shared_ptr<arbitrage::Orderbook> orderbook);
void startNormalTrading(std::shared_ptr<arbitrage::Orderbook> orderbook);

// The tail of triangle and grid mode: keeps every symbol of the order book current on combined
// streams of up to 150 symbols each, announces the mode, and returns when a signal or a stream
// that failed to open has stopped them all (ModeRun::CommonTail), after afterStreams (if any)
// has run with signals still caught (a second one ends the process at once).
void RunOnEverySymbol(const std::shared_ptr<arbitrage::Orderbook>& orderbook, const std::string& announcement,
                      const std::function<void()>& afterStreams = {});
