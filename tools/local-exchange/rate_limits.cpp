/*
 * Counts usage in fixed windows aligned to now_ms / window_ms_ and gives each REST path its
 * request weight.
 */
#include "rate_limits.h"

namespace localx {

int64_t WindowCounter::Add(int64_t n, int64_t now_ms) {
  std::lock_guard lock(mu_);
  // With a 60000 ms window, now_ms 125000 falls in window 2; any change of window starts the count
  // again from zero.
  int64_t window = now_ms / window_ms_;
  if (window != window_) {
    window_ = window;
    used_ = 0;
  }
  used_ += n;
  return used_;
}

int64_t WindowCounter::Used(int64_t now_ms) const {
  std::lock_guard lock(mu_);
  // A stale window reads as 0 without being reset.
  return now_ms / window_ms_ == window_ ? used_ : 0;
}

int RequestWeight(std::string_view method, std::string_view path, bool oneSymbol) {
  if (path == "/api/v3/exchangeInfo" || path == "/api/v3/account" || path == "/api/v3/myTrades") return 20;
  if (path == "/api/v3/ticker/bookTicker") return oneSymbol ? 2 : 4;
  if (path == "/api/v3/order") return method == "GET" ? 4 : 1;
  return 1;  // ping, time, and anything else under /api/
}

}  // namespace localx
