#pragma once
// The admin API for tests and the demo, under /admin/ on the same port. It
// has no authentication: the server listens on loopback only and the whole
// program is a test double.
//   GET  /admin/orders         every order request received, in order
//   GET  /admin/streams        the open stream connections
//   GET  /admin/balances       POST {"ASSET":"amount",...} replaces them
//   GET  /admin/faults         POST {"switch":value,...} sets some switches
//   POST /admin/faults/clear   every switch back to off
//   GET  /admin/limits         {"used-weight-1m":N,"order-count-10s":N}
//   POST /admin/tickers        [{"symbol","bidPrice","bidQty","askPrice","askQty"},...] sets and pushes prices
#include <string_view>

#include "rest.h"

namespace localx {

RestAnswer HandleAdmin(Exchange& exchange, const RestRequest& request, std::string_view path);

}  // namespace localx
