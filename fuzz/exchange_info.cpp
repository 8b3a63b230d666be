// The exchange-information decoder: decodes or fails, keeps only the filters it knows, and
// leaves out (and names) a symbol with a number that is not a plain decimal: every number kept
// is one, or absent.
#include "base/parse.h"
#include "check.h"
#include "client/decode.h"

namespace {

bool absentOrPlain(const std::string& v) { return v.empty() || utils::IsPlainDecimal(v); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [info, err] = client::DecodeExchangeInfo(fuzz::Text(data, size));
  if (err) return 0;
  for (const client::SymbolInfo& s : info.Symbols) {
    FUZZ_CHECK(s.BaseAssetPrecision >= 0 && s.QuoteAssetPrecision >= 0);
    for (const client::Filter& f : s.Filters) {
      const std::string& t = f.FilterType;
      FUZZ_CHECK(t == "PRICE_FILTER" || t == "LOT_SIZE" || t == "MARKET_LOT_SIZE" || t == "NOTIONAL" ||
                 t == "MIN_NOTIONAL");
      for (const std::string* v : {&f.MinPrice, &f.MaxPrice, &f.TickSize, &f.MinQty, &f.MaxQty, &f.StepSize,
                                   &f.MinNotional})
        FUZZ_CHECK(absentOrPlain(*v));
    }
  }
  return 0;
}
