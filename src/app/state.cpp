#include "app/state.h"

utils::Config cfg;
std::shared_ptr<client::Client> client_;
std::shared_ptr<logger::Logger> SimTradeLogger;
std::shared_ptr<arbitrage::Orderbook> OrderBook;
std::shared_ptr<grid::GridTradingBot> GridBot;
std::shared_ptr<trading::TradingBot> TradingBot;
std::shared_ptr<utils::StateStore> StateFile;
