#include "app/account.h"

#include "app/state.h"

utils::Result<std::map<std::string, utils::Balance>> CheckAccountBalance() {
  auto [account, err] = client_->GetAccount();
  if (err) return {{}, err};
  return utils::Ok(utils::CollectPositiveBalances(account.Balances, [](const std::string&) { return true; }));
}
