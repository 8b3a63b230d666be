#pragma once
// The exchange's usage counters: request weight in the current minute and
// orders in the current ten seconds, each counted in a window aligned to the
// server clock (the counts restart when a new window begins), as reported in
// the X-MBX-USED-WEIGHT-1M and X-MBX-ORDER-COUNT-10S answer headers.
// Thread-safe: every member takes the counter's own small lock.
#include <cstdint>
#include <mutex>
#include <string_view>

namespace localx {

class WindowCounter {
 public:
  explicit WindowCounter(int64_t window_ms) : window_ms_(window_ms) {}
  // Adds n at now_ms and returns the window's total.
  int64_t Add(int64_t n, int64_t now_ms);
  // The window's total at now_ms.
  int64_t Used(int64_t now_ms) const;

 private:
  const int64_t window_ms_;
  mutable std::mutex mu_;
  int64_t window_ = 0;  // now_ms / window_ms_ of the counted window
  int64_t used_ = 0;
};

// The request weight of a REST request, as the exchange documents it; oneSymbol: the request
// names one symbol (a book ticker for one symbol weighs 2, for every symbol 4).
int RequestWeight(std::string_view method, std::string_view path, bool oneSymbol = false);

}  // namespace localx
