#pragma once
// Fault switches: the ways the local exchange misbehaves on purpose, as the
// exchange documents it can. Every switch has one name, used alike on the
// command line (--NAME VALUE, or --NAME alone for a yes/no switch) and in the
// admin API (POST /admin/faults {"NAME":VALUE,...}); FaultSwitches() lists them.
// Plain values; the exchange keeps the current set under its lock.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace localx {

// What the answer to an applied order becomes.
enum class OrderFault {
  kNone,
  k503,       // HTTP 503 {"code":-1007,...}: send status unknown
  kReset,     // the connection is reset without an answer
  kTruncate,  // HTTP 200 whose JSON body is cut in the middle
};

// Book sides served empty ("0.00000000"), as bits.
enum BookSide : int { kNoSide = 0, kBidSide = 1, kAskSide = 2 };

struct Faults {
  // Streams. Counts are per connection; 0 means never.
  int64_t drop_streams_after = 0;  // close after N events
  bool refuse_streams = false;     // refuse the upgrade (HTTP 403)
  bool close_streams = false;      // close open connections now, and new ones right after the handshake
  int close_code = 1001;           // close code and reason of every close the exchange starts
  std::string close_reason;
  bool silent_streams = false;      // open and new connections stop sending and reading (pings unanswered)
  int64_t silent_after = 0;         // a connection goes silent after N events
  int64_t malformed_after = 0;      // a cut-off frame after the Nth event
  int64_t oversize_after = 0;       // a 700,000-byte frame after the Nth event

  // REST.
  std::map<std::string, int> fail_paths;  // path -> HTTP status answered instead (order not applied)
  int64_t fail_path_count = 0;             // requests still to get it; then every fail path clears. 0: until cleared
  std::map<std::string, int> html_paths;  // path -> HTTP status of an HTML page answered instead
  int64_t delay_ms = 0;                    // every REST answer waits this long
  std::map<std::string, int> delay_paths;  // path -> ms its answers wait (added to delay_ms)
  OrderFault order_fault = OrderFault::kNone;
  int64_t order_fault_count = 0;   // orders still to get it; 0: every order until cleared
  int rate_limit = 0;              // 429 or 418 while active; 0 off
  std::string rate_limit_path;     // empty: every path
  int64_t retry_after_s = 1;       // the limit's length and its Retry-After header
  int64_t rate_limit_since_ms = 0;  // when the limit was set (wall clock)
  int64_t clock_skew_ms = 0;       // the server clock runs this far ahead (negative: behind)

  // Market data.
  std::map<std::string, int> empty_book;  // symbol -> BookSide bits served as "0.00000000"
  // symbol -> error code: its orders are refused with that code (nothing applied), as the
  // exchange refuses an order for a reason a client cannot see beforehand.
  std::map<std::string, int> refuse_orders;

  // The Retry-After seconds left at now_ms, or 0 when no limit is active.
  int64_t RateLimitSecondsLeft(int64_t now_ms) const;
  // True when a 429/418 limit covers the path at now_ms.
  bool RateLimited(std::string_view path, int64_t now_ms) const;
  // How long an answer on the path waits: delay_ms plus the path's own delay.
  int64_t DelayFor(std::string_view path) const;
};

struct FaultSwitch {
  const char* name;
  const char* value;  // "" for a yes/no switch, which the command line takes without a value
  const char* help;
};

// Every switch, in the order the usage text lists them.
const std::vector<FaultSwitch>& FaultSwitches();
bool IsFaultSwitch(std::string_view name);
// Whether the switch takes no value on the command line.
bool IsFlagSwitch(std::string_view name);

// Sets one switch from its text form ("7", "true", "/api/v3/order=503",
// "BTCUSDC=bid", ...); now_ms starts a rate limit. Returns an error text,
// empty on success.
std::string ApplyFault(std::string_view name, std::string_view value, int64_t now_ms, Faults* faults);
// Sets the switches of a JSON object ({"drop-streams-after":3,...}). Numbers,
// booleans and texts stand for the text form; for fail-path, html-path and
// empty-book an object ({"PATH":STATUS} / {"SYMBOL":"bid"}) replaces every entry.
// Nothing changes on an error.
std::string ApplyFaultsJson(std::string_view json, int64_t now_ms, Faults* faults);
// The switches as a JSON object in the same names.
std::string FaultsJson(const Faults& faults, int64_t now_ms);

const char* OrderFaultName(OrderFault f);

}  // namespace localx
