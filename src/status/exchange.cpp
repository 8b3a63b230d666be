/*
 * Turns each request the exchange client reports into counts: requests by endpoint and HTTP status
 * ("none" without one), orders sent, and orders refused by reason. ObserveExchange installs or
 * removes noteRequest as the client's observer.
 */
#include "status/exchange.h"

namespace status {

ExchangeCounts& Exchange() {
  static ExchangeCounts* counts = new ExchangeCounts;  // never destroyed: the client may outlive statics
  return *counts;
}

namespace {

void noteRequest(const client::RequestNote& n) {
  ExchangeCounts& c = Exchange();
  c.requests.Add({std::string(n.endpoint), n.status ? std::to_string(n.status) : "none"});
  if (!n.order) return;
  if (n.sent) c.ordersSent.Add();
  // Each order gets at most one refusal reason, in this order: not_sent, then the exchange's code,
  // then an HTTP status of 400 or above.
  if (!n.sent && n.status == 0) {
    c.ordersRefused.Add({"not_sent"});
  } else if (n.code != 0) {
    c.ordersRefused.Add({std::to_string(n.code)});
  } else if (n.status >= 400) {
    c.ordersRefused.Add({"http_" + std::to_string(n.status)});
  }
}

}  // namespace

void ObserveExchange(bool on) { client::SetRequestObserver(on ? &noteRequest : nullptr); }

}  // namespace status
