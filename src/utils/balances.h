#pragma once
// Account balance queries.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/records.h"
#include "base/result.h"

namespace utils {

using Balance = client::Balance;

// The account's USDC entry (the first whose asset is exactly "USDC"); none, and no
// error, when the account has no such entry. Logs nothing.
Result<std::optional<Balance>> CheckUSDCBalance(client::Client& client);

// Logs "Account has <free> <asset>" for each entry, in the exchange's order, whose asset is
// one of `assets` (exact) and whose free amount, read as a 32-bit float, is above zero, and
// returns those entries by asset. A free amount that does not parse is logged and skipped.
Result<std::map<std::string, Balance>> CheckAccountBalances(client::Client& client,
                                                            const std::vector<std::string>& assets);

// The shared walk: every entry accepted by `wanted` with a positive free amount is logged and
// kept. Used by the listings above and by the start-up account check.
template <class Wanted>
std::map<std::string, Balance> CollectPositiveBalances(const std::vector<Balance>& balances, Wanted wanted);

namespace detail {
// Logs "Account has %s %s" (or the parse error) and tells whether the entry counts.
bool LogIfPositive(const Balance& balance);
}

template <class Wanted>
std::map<std::string, Balance> CollectPositiveBalances(const std::vector<Balance>& balances, Wanted wanted) {
  std::map<std::string, Balance> out;
  for (const auto& b : balances) {
    if (!wanted(b.Asset)) continue;
    if (detail::LogIfPositive(b)) out[b.Asset] = b;
  }
  return out;
}

}  // namespace utils
