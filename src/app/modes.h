#pragma once
// The three mode runners. Each returns when its mode has stopped.
#include <memory>

namespace arbitrage {
class Orderbook;
}

void startTriangleArbitrage();
void startGridTrading(std::shared_ptr<arbitrage::Orderbook> orderbook);
void startNormalTrading(std::shared_ptr<arbitrage::Orderbook> orderbook);
