#pragma once
// Program-wide state of the bot: created once during start-up, shared by reference,
// and kept until the process ends.
#include <memory>

#include "client/client.h"
#include "logger/logger.h"
#include "utils/config.h"

namespace arbitrage {
class Orderbook;
}
namespace grid {
class GridTradingBot;
}
namespace trading {
class TradingBot;
}

extern utils::Config cfg;
extern std::shared_ptr<client::Client> client_;  // "client" names the namespace
extern std::shared_ptr<logger::Logger> SimTradeLogger;
extern std::shared_ptr<arbitrage::Orderbook> OrderBook;
extern std::shared_ptr<grid::GridTradingBot> GridBot;
extern std::shared_ptr<trading::TradingBot> TradingBot;
