#pragma once
// What the bot asked of the exchange over REST: requests by endpoint and HTTP status, orders
// sent and refused by the exchange's error code, the request weight used. Fed by the exchange
// client's observer (off the hot path); read by the metrics.
#include <atomic>
#include <cstdint>
#include <string>

#include "status/metrics.h"

namespace status {

struct ExchangeCounts {
  LabelledCounter requests{{"endpoint", "status"}};  // status: the HTTP status, or "error" (no answer)
  Counter ordersSent;
  LabelledCounter ordersRefused{{"code"}};  // the exchange's error code, or "none" (no code)
  std::atomic<int64_t> usedWeight{-1};       // X-MBX-USED-WEIGHT-1M of the latest answer; -1: none yet
};

ExchangeCounts& Exchange();

}  // namespace status
