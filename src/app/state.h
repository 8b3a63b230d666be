#pragma once
// Program-wide state of the bot: created once during start-up, shared by reference,
// and kept until the process ends.
//
// Threads and locks: none of these variables has a lock. The main thread sets each one before
// it starts any thread that reads it (cfg, client_, SimTradeLogger, StateFile and OrderBook
// during start-up; RunningMode in the mode's run, before the streams open), and nothing assigns
// them again. RunningMode stays until the process ends: the status page may still read the
// triangles it holds while the run ends. What they point to guards itself (see each type's header).
#include <memory>

#include "client/client.h"
#include "logger/logger.h"
#include "utils/config.h"
#include "utils/state_store.h"

namespace arbitrage {
class Mode;
class Orderbook;
}

extern utils::Config cfg;
extern std::shared_ptr<client::Client> client_;  // "client" names the namespace
extern std::shared_ptr<logger::Logger> SimTradeLogger;
extern std::shared_ptr<arbitrage::Orderbook> OrderBook;
extern std::shared_ptr<arbitrage::Mode> RunningMode;
// Live mode: log/state.json, loaded during start-up (OpenStateFile); null in simulation.
extern std::shared_ptr<utils::StateStore> StateFile;
