#pragma once
// What the bot asked of the exchange over REST: requests by endpoint and HTTP status, orders
// sent and refused by the exchange's error code. Fed by the exchange client's request
// observer (ObserveExchange; off the hot path); read by the metrics.
#include <atomic>
#include <cstdint>
#include <string>

#include "client/client.h"
#include "status/metrics.h"

namespace status {

struct ExchangeCounts {
  LabelledCounter requests{{"endpoint", "status"}};  // status: the HTTP status, or "error" (no answer)
  Counter ordersSent;
  // The exchange's error code; "http_<status>" for an error answer without one; "not_sent"
  // for an order that never went out (held back by a rate limit, no connection).
  LabelledCounter ordersRefused{{"code"}};
};

ExchangeCounts& Exchange();
// Makes every exchange client's requests count here (client::SetRequestObserver); off: none.
void ObserveExchange(bool on);

}  // namespace status
