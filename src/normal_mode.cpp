#include "modes.h"

// Normal mode opens nothing yet.
void startNormalTrading(std::shared_ptr<arbitrage::Orderbook>) {}
