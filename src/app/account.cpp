#include "app/account.h"

#include "app/state.h"

utils::Result<std::map<std::string, utils::Balance>> CheckAccountBalance() {
  auto [account, err] = client_->GetAccount();
  if (err) return {{}, err};
  return utils::Ok(utils::CollectPositiveBalances(account.Balances, [](const std::string&) { return true; }));
}

std::vector<utils::Balance> BalanceList(const std::map<std::string, utils::Balance>& balances) {
  std::vector<utils::Balance> out;
  out.reserve(balances.size());
  for (const auto& [asset, balance] : balances) out.push_back(balance);
  return out;
}
