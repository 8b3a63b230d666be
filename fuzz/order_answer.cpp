// The order answer: the order decoder, the trade list of an order (GET /api/v3/myTrades), and
// the exchange's error body as read for a refused request (the error text never echoes a body
// that is not the exchange's error object).
#include <string>

#include "check.h"
#include "client/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body = fuzz::Text(data, size);
  auto [order, err] = client::DecodeOrderResponse(body);
  (void)order;
  (void)err;
  auto [trades, tradesErr] = client::DecodeTrades(body);
  if (tradesErr) FUZZ_CHECK(trades.empty());

  int64_t code = 0;
  std::string msg;
  utils::Error status = client::HTTPStatusError(400, body);
  FUZZ_CHECK(status);
  if (!client::DecodeAPIError(body, code, msg)) FUZZ_CHECK(status.Text() == "HTTP status 400");
  return 0;
}
