#pragma once
// A small hand-made market for the local exchange's tests.
#include "exchange.h"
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

// "k=v&k=v&timestamp=T&signature=S" signed with the given secret.
inline std::string Signed(const std::string& params, const std::string& secret = kSecret, int64_t ts_offset_ms = 0) {
  std::string q = params + (params.empty() ? "" : "&") + "timestamp=" + std::to_string(localx::NowMs() + ts_offset_ms);
  return q + "&signature=" + localx::HmacSha256Hex(secret, q);
}

}  // namespace localx_test
