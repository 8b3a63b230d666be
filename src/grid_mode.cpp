#include "modes.h"

// Grid mode opens nothing yet.
void startGridTrading(std::shared_ptr<arbitrage::Orderbook>) {}
