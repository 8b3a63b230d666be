// The book-ticker snapshot decoder.
#include "check.h"
#include "client/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [tickers, err] = client::DecodeBookTickers(fuzz::Text(data, size));
  if (err) FUZZ_CHECK(tickers.empty());
  return 0;
}
