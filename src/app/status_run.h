#pragma once
// The status page and status line of the run (STATUS_ADDR, STATUS_INTERVAL).
#include <memory>

#include "status/service.h"

// Starts them as configured in cfg, for the exchange client client_; nullptr when neither is
// asked for. Keep the result for the rest of the run; hand it the order book once filled.
std::unique_ptr<status::Service> StartStatusService();
