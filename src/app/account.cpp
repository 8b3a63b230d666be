#include "app/account.h"

#include "app/state.h"
#include "base/parse.h"
#include "logger/logger.h"

namespace {

// Live trading prices every order at the fee the account really pays: its taker commission,
// where the exchange reports it, replaces BINANCE_FEE_RATE (said once at start).
void UseAccountCommission(const client::Account& account) {
  auto& general = *cfg.GeneralConfig;
  if (general.SimulationMode || account.TakerCommission.empty()) return;
  auto [rate, err] = utils::ParseFloat64(account.TakerCommission);
  if (err || !(rate >= 0 && rate < 1)) return;
  if (rate != general.FeeRate)
    logger::InfoFmt("Fee rate: the account's taker commission %g is used in place of BINANCE_FEE_RATE %g", rate,
                    general.FeeRate);
  general.FeeRate = rate;
}

}  // namespace

utils::Result<std::map<std::string, utils::Balance>> CheckAccountBalance() {
  auto [account, err] = client_->GetAccount();
  if (err) return {{}, err};
  UseAccountCommission(account);
  return utils::Ok(utils::CollectPositiveBalances(account.Balances, [](const std::string&) { return true; }));
}

std::vector<utils::Balance> BalanceList(const std::map<std::string, utils::Balance>& balances) {
  std::vector<utils::Balance> out;
  out.reserve(balances.size());
  for (const auto& [asset, balance] : balances) out.push_back(balance);
  return out;
}
