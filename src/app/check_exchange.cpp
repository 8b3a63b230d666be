// `velmora check`: the exchange as a run meets it (the requests a run makes before its mode
// opens a stream; nothing signed but the account, no order).
#include <cstdlib>
#include <string>
#include <vector>

#include "app/check_parts.h"
#include "app/registry.h"
#include "base/parse.h"
#include "logger/format.h"

namespace {

std::string YesNo(bool v) { return v ? "yes" : "no"; }

// The assets whose balance the mode spends or holds (none for a mode the bot does not run).
std::vector<std::string> ModeAssets(const utils::Config& config) {
  const ModeEntry* mode = FindMode(config.GeneralConfig->TradingMode);
  // A trading mode missing from the registry still gets one balance row, for USDC.
  return mode ? mode->fundingAssets(config) : std::vector<std::string>{"USDC"};
}

// A linear search by asset name. The pointer points into account.Balances and is valid only while
// that account lives; it is null when the asset is absent.
const client::Balance* FindBalance(const client::Account& account, const std::string& asset) {
  for (const auto& b : account.Balances) {
    if (b.Asset == asset) return &b;
  }
  return nullptr;
}

void CheckBalances(CheckReport& report, const utils::Config& config, const client::Account& account) {
  const auto& g = *config.GeneralConfig;
  // There is one row per funding asset, showing "none" when the account has no entry for it.
  for (const std::string& asset : ModeAssets(config)) {
    const client::Balance* b = FindBalance(account, asset);
    report.Row("balance " + asset, b ? b->Free + " free, " + b->Locked + " locked" : "none");
  }
  const ModeEntry* mode = FindMode(g.TradingMode);
  // The below-one-order warning is given only in live mode and for a mode found in the registry.
  if (g.SimulationMode || !mode) return;
  // The first funding asset is taken as the one each order spends, so the mode's list must not be
  // empty here.
  const std::string quote = mode->fundingAssets(config).front();
  const double amount = mode->orderAmount(config);
  const client::Balance* b = FindBalance(account, quote);
  // An absent balance counts as 0 free. For example, an order amount of 10 with Free "7.5" gives
  // the warning, and so does any positive amount with no balance.
  const double free = b ? utils::ParseFloat64(b->Free).value : 0;
  if (free < amount)
    report.Warn("the free " + quote + " balance is below one order (" + logger::FormatFloat(amount) +
                "): live orders would be refused");
}

// Whether the key is accepted (the account check every mode makes at start), what it may do,
// and the balances.
void CheckAccount(CheckReport& report, const utils::Config& config, client::Client& client) {
  const auto& g = *config.GeneralConfig;
  // Without both credentials no signed request is sent, so the key and balance rows are never
  // shown.
  if (g.APIKey.empty() || g.APISecret.empty()) {
    report.Refuse("BINANCE_API_KEY or BINANCE_SECRET_KEY is not set: every mode reads the account at start and "
                  "would stop there");
    return;
  }
  auto [account, err] = client.GetAccount();
  if (err) {
    report.Row("API key", "refused by the exchange", err.Text());
    report.Refuse("the exchange refused the API key (" + err.Text() + "): the mode's account check would fail");
    return;
  }
  std::string permissions;
  // Permissions are joined with commas, so ["SPOT","MARGIN"] gives "SPOT,MARGIN". An empty list
  // leaves the row's detail empty.
  for (const auto& p : account.Permissions) permissions += (permissions.empty() ? "" : ",") + p;
  report.Row("API key", "accepted", permissions.empty() ? "" : "permissions " + permissions);
  report.Row("canTrade", YesNo(account.CanTrade));
  report.Row("canWithdraw", YesNo(account.CanWithdraw));
  // A key that may not trade refuses the run only in live mode; in simulation it is only a
  // warning.
  if (!account.CanTrade) {
    if (g.SimulationMode) {
      report.Warn("this key may not trade (canTrade false): fine for simulation, not for live trading");
    } else {
      report.Refuse("this key may not trade (canTrade false): every live order would be refused");
    }
  }
  if (account.CanWithdraw)
    report.Warn("withdrawals are enabled for this key (canWithdraw): the bot never withdraws; a key without "
                "that permission loses less if it leaks");
  CheckBalances(report, config, account);
}

}  // namespace

void CheckExchange(CheckReport& report, const utils::Config& config, const std::vector<currency::PairList>& lists) {
  const auto& g = *config.GeneralConfig;
  report.Section("Exchange " + g.APIURL);
  auto client = std::make_shared<client::Client>(g.APIKey, g.APISecret, g.APIURL);

  auto [offset, timeErr] = client->SyncTime();
  // If SyncTime fails, the report refuses the run and returns early, so the account, the rules and
  // the prices are not checked.
  if (timeErr) {
    report.Row("reachable", "no", timeErr.Text());
    report.Refuse("the exchange at " + g.APIURL + " cannot be reached (" + timeErr.Text() +
                  "): a run cannot load the symbol rules");
    return;
  }
  // A positive offset means the exchange's clock is ahead. For example, 1500 ms and -1500 ms both
  // warn, because llabs exceeds 1000, while -800 ms does not.
  const long long ms = offset.count();
  report.Row("reachable", "yes");
  report.Row("clock offset", std::to_string(ms) + " ms", ms >= 0 ? "(the exchange's clock ahead of ours)"
                                                                   : "(the exchange's clock behind ours)");
  if (std::llabs(ms) > 1000)
    report.Warn("the clocks differ by more than a second; signed requests carry the exchange's time");

  // A refused key is recorded but does not stop this section, so the symbol rules and prices are
  // still checked.
  CheckAccount(report, config, *client);

  // Each later failure refuses the run and returns, so CheckWhatItTrades runs only when both the
  // rules and the price snapshot have loaded.
  auto [info, infoErr] = client->GetExchangeInfo();
  if (infoErr) {
    report.Refuse("the symbol rules cannot be loaded (" + infoErr.Text() + "): a run stops at start");
    return;
  }
  report.Row("symbol rules", std::to_string(info.Symbols.size()) + " symbols listed");
  auto [tickers, tickerErr] = client->GetBookTickers();
  if (tickerErr) {
    report.Refuse("the price snapshot cannot be loaded (" + tickerErr.Text() + "): a run stops at start");
    return;
  }
  report.Row("prices", std::to_string(tickers.size()) + " symbols priced");
  CheckWhatItTrades(report, config, client, info, lists);
}
