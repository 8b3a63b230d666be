#pragma once
// A small hand-made market for the local exchange's tests, signing, a fake
// clock, and in-process REST calls.
#include <simdjson.h>

#include <atomic>
#include <memory>
#include <optional>

#include "exchange.h"
#include "json_out.h"
#include "market_data.h"
#include "rest.h"

namespace localx_test {

inline localx::Amount A(const char* text) { return localx::AmountOr(text, -1); }

inline localx::MarketData SmallMarket() {
  using localx::SymbolRules;
  localx::MarketData m;
  SymbolRules btc;
  btc.symbol = "BTCUSDC";
  btc.status = "TRADING";
  btc.base = "BTC";
  btc.quote = "USDC";
  btc.has_lot = true;
  btc.lot_min = A("0.00001");
  btc.lot_max = A("9000");
  btc.lot_step = A("0.00001");
  btc.has_market_lot = true;  // the usual form: only a maximum
  btc.mlot_max = A("2");
  btc.has_notional = true;
  btc.notional_min = A("5");
  btc.apply_min_to_market = true;
  btc.notional_max = A("1000");
  btc.apply_max_to_market = false;
  btc.tick = A("0.01");
  m.symbols[btc.symbol] = btc;

  SymbolRules eth;
  eth.symbol = "ETHBTC";
  eth.status = "TRADING";
  eth.base = "ETH";
  eth.quote = "BTC";
  eth.has_lot = true;
  eth.lot_min = A("0.001");
  eth.lot_max = A("100000");
  eth.lot_step = A("0.0001");
  eth.has_market_lot = true;
  eth.mlot_min = A("0.002");
  eth.mlot_max = A("50");
  eth.mlot_step = A("0.0002");
  eth.has_min_notional = true;
  eth.min_notional = A("0.001");
  eth.min_notional_to_market = true;
  m.symbols[eth.symbol] = eth;

  SymbolRules bnb = btc;
  bnb.symbol = "BNBUSDC";
  bnb.base = "BNB";
  bnb.mlot_max = 0;
  bnb.notional_max = 0;
  m.symbols[bnb.symbol] = bnb;

  SymbolRules halted = btc;
  halted.symbol = "XRPUSDC";
  halted.base = "XRP";
  halted.status = "BREAK";
  m.symbols[halted.symbol] = halted;

  m.quotes = {{"BTCUSDC", A("30000"), A("1.5"), A("30001"), A("2")},
              {"ETHBTC", A("0.05"), A("10"), A("0.0501"), A("12")},
              {"BNBUSDC", A("200"), A("100"), A("200.1"), A("100")},
              {"XRPUSDC", A("0.5"), A("100"), A("0.51"), A("100")}};
  m.exchange_info_json = R"({"symbols":[]})";
  return m;
}

inline const char* kKey = "test-key";
inline const char* kSecret = "test-secret";

inline localx::ExchangeOptions Options(bool fee_in_bnb = false) {
  localx::ExchangeOptions o;
  o.api_key = kKey;
  o.api_secret = kSecret;
  o.fee_in_bnb = fee_in_bnb;
  return o;
}

// "k=v&k=v&timestamp=T&signature=S" with timestamp T, signed with the secret.
inline std::string SignedAt(const std::string& params, int64_t timestamp_ms, const std::string& secret = kSecret) {
  std::string q = params + (params.empty() ? "" : "&") + "timestamp=" + std::to_string(timestamp_ms);
  return q + "&signature=" + localx::HmacSha256Hex(secret, q);
}

// The same at the system clock plus ts_offset_ms.
inline std::string Signed(const std::string& params, const std::string& secret = kSecret, int64_t ts_offset_ms = 0) {
  return SignedAt(params, localx::NowMs() + ts_offset_ms, secret);
}

// A wall clock the test moves by hand (ms since the epoch).
struct FakeClock {
  // Starts on a minute boundary.
  std::shared_ptr<std::atomic<int64_t>> now = std::make_shared<std::atomic<int64_t>>(1'700'000'040'000);
  int64_t Get() const { return now->load(); }
  void Advance(int64_t ms) { *now += ms; }
  std::function<int64_t()> Fn() const {
    return [n = now] { return n->load(); };
  }
};

inline localx::ExchangeOptions OptionsAt(const FakeClock& clock) {
  localx::ExchangeOptions o = Options();
  o.clock = clock.Fn();
  return o;
}

// REST calls in-process, signed with the test key at the exchange's wall clock.
class RestCaller {
 public:
  explicit RestCaller(localx::Exchange& ex) : ex_(ex) {}
  localx::RestAnswer Call(const std::string& method, const std::string& target, const std::string& body = "",
                          std::optional<std::string> key = std::string(kKey)) {
    return localx::HandleRest(ex_, localx::RestRequest{method, target, key, body});
  }
  // POST with params signed in the body.
  localx::RestAnswer Post(const std::string& path, const std::string& params) {
    return Call("POST", path, SignedAt(params, ex_.WallMs()));
  }
  // GET with params signed in the query.
  localx::RestAnswer Get(const std::string& path, const std::string& params) {
    return Call("GET", path + "?" + SignedAt(params, ex_.WallMs()));
  }
  localx::RestAnswer Order(const std::string& params) { return Post("/api/v3/order", params); }

 private:
  localx::Exchange& ex_;
};

// The "code" of an error answer, 0 when there is none.
inline int Code(const localx::RestAnswer& a) {
  simdjson::dom::parser p;
  int64_t code = 0;
  if (p.parse(a.body)["code"].get_int64().get(code)) return 0;
  return static_cast<int>(code);
}

// A text field of a JSON object answer, "" when absent.
inline std::string Text(const std::string& json, const char* key) {
  simdjson::dom::parser p;
  std::string_view v;
  if (p.parse(json)[key].get_string().get(v)) return "";
  return std::string(v);
}

// An answer header's value, nullopt when absent.
inline std::optional<std::string> Header(const localx::RestAnswer& a, const std::string& name) {
  for (const auto& [k, v] : a.headers)
    if (k == name) return v;
  return std::nullopt;
}

}  // namespace localx_test
