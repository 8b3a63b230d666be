// The account decoder.
#include "check.h"
#include "client/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [account, err] = client::DecodeAccount(fuzz::Text(data, size));
  // A failed decode must return an account with no balances, never a partial list.
  if (err) FUZZ_CHECK(account.Balances.empty());
  return 0;
}
