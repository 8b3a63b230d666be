// The book-ticker snapshot decoder: a row with a number that is not a plain decimal is left
// out and named; every row kept has its four numbers in plain decimal form.
#include "base/parse.h"
#include "check.h"
#include "client/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> skipped;
  auto [tickers, err] = client::DecodeBookTickers(fuzz::Text(data, size), &skipped);
  if (err) {
    FUZZ_CHECK(tickers.empty());
    FUZZ_CHECK(skipped.empty());
    return 0;
  }
  for (const client::BookTicker& t : tickers) {
    FUZZ_CHECK(utils::IsPlainDecimal(t.BidPrice) && utils::IsPlainDecimal(t.BidQty));
    FUZZ_CHECK(utils::IsPlainDecimal(t.AskPrice) && utils::IsPlainDecimal(t.AskQty));
  }
  return 0;
}
