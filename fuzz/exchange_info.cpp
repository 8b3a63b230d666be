// The exchange-information decoder: decodes or fails, and keeps only the filters it knows.
#include "check.h"
#include "client/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [info, err] = client::DecodeExchangeInfo(fuzz::Text(data, size));
  if (err) return 0;
  for (const client::SymbolInfo& s : info.Symbols) {
    for (const client::Filter& f : s.Filters) {
      const std::string& t = f.FilterType;
      FUZZ_CHECK(t == "PRICE_FILTER" || t == "LOT_SIZE" || t == "MARKET_LOT_SIZE" || t == "NOTIONAL" ||
                 t == "MIN_NOTIONAL");
    }
  }
  return 0;
}
