/*
 * Fetches the account through the exchange client and picks balances from it: the USDC entry, or
 * the listed assets whose free amount is positive, each logged. A client error is returned with an
 * empty value.
 */
#include "utils/balances.h"

#include <algorithm>

#include "logger/logger.h"
#include "base/parse.h"

namespace utils {

namespace detail {
bool LogIfPositive(const Balance& balance) {
  auto [amount, err] = ParseFloat32(balance.Free);
  if (err) {
    logger::Error(err);
    return false;
  }
  // NaN compares false, so it is skipped with zero and negative amounts.
  if (!(amount > 0)) return false;
  logger::InfoFmt("Account has %s %s", balance.Free, balance.Asset);
  return true;
}
}  // namespace detail

Result<std::optional<Balance>> CheckUSDCBalance(client::Client& client) {
  auto [account, err] = client.GetAccount();
  if (err) return {std::nullopt, err};
  for (const auto& b : account.Balances) {
    if (b.Asset == "USDC") return Ok(std::optional<Balance>(b));
  }
  return Ok(std::optional<Balance>());
}

Result<std::map<std::string, Balance>> CheckAccountBalances(client::Client& client,
                                                            const std::vector<std::string>& assets) {
  auto [account, err] = client.GetAccount();
  if (err) return {{}, err};
  // The lambda holds `assets` by reference, which is fine because the walk finishes before
  // returning. When two entries share an asset, the later one overwrites the earlier in the map.
  return Ok(CollectPositiveBalances(account.Balances, [&](const std::string& asset) {
    return std::find(assets.begin(), assets.end(), asset) != assets.end();
  }));
}

}  // namespace utils
