#pragma once
// The status page and status line of the run (STATUS_ADDR, STATUS_INTERVAL).
#include <memory>

#include "status/service.h"

namespace arbitrage {
class Orderbook;
}

// Starts them as configured in cfg; nullptr when neither is asked for. Keep the result for
// the rest of the run.
std::unique_ptr<status::Service> StartStatusService(std::shared_ptr<arbitrage::Orderbook> orderbook);
