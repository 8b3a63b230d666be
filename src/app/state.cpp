/*
 * Defines the program-wide variables; every shared pointer here starts null until start-up assigns
 * it.
 */
#include "app/state.h"

#include "arbitrage/mode.h"

utils::Config cfg;
std::shared_ptr<client::Client> client_;
std::shared_ptr<logger::Logger> SimTradeLogger;
std::shared_ptr<arbitrage::Orderbook> OrderBook;
std::shared_ptr<arbitrage::Mode> RunningMode;
std::shared_ptr<utils::StateStore> StateFile;
