#pragma once
// The three mode runners. Each returns when its mode has stopped: true when a signal stopped it,
// false when it ended on a failure, already logged (withdrawals not enabled, the account check,
// the bot's start, a stream that failed to open).
#include <functional>
#include <memory>
#include <string>

namespace arbitrage {
class Orderbook;
}

bool startTriangleArbitrage(std::shared_ptr<arbitrage::Orderbook> orderbook);
bool startGridTrading(std::shared_ptr<arbitrage::Orderbook> orderbook);
bool startNormalTrading(std::shared_ptr<arbitrage::Orderbook> orderbook);

// The tail of triangle and grid mode: keeps every symbol of the order book current on combined
// streams of up to 150 symbols each, announces the mode, and returns when a signal or a stream
// that failed to open has stopped them all (ModeRun::CommonTail), after afterStreams (if any)
// has run with signals still caught (a second one ends the process at once). Returns false
// when a stream failed to open, true after a signal.
bool RunOnEverySymbol(const std::shared_ptr<arbitrage::Orderbook>& orderbook, const std::string& announcement,
                      const std::function<void()>& afterStreams = {});
