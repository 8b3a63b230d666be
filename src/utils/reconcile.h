#pragma once
// Start-up in live mode: what the state file says the bot holds, checked against the account.
//
//   auto account = client.GetAccount();
//   auto back = utils::Reconcile(store, utils::kGridOwner, account.value.Balances);
//   bot.Resume(back.Resumed, back.Orders);
//
// Thread safety: none of its own; call it once, before the mode's bot starts.
#include <string_view>
#include <vector>

#include "client/records.h"
#include "utils/state_store.h"

namespace utils {

// What one mode takes back.
struct Reconciled {
  // The mode's positions whose coin is still in the account. When less is free than the
  // position would sell, its SellQuantity is cut to what is free (logged as a warning).
  std::vector<HeldPosition> Resumed;
  // The mode's orders of unknown outcome, for the bot to look up: every buy, and each sell
  // whose position resumed.
  std::vector<UnknownOrder> Orders;
};

// The mode's positions and orders from the store against the account's free balances. A
// position whose coin is gone (nothing free) is logged as a warning and removed from the file,
// with the record of a sell of it in flight (that sell went through). Everything else in the
// file (other modes' positions and orders, stranded amounts) is logged at error level
// (ReportOthers) and kept. The file is written when something was removed; a failed write is
// logged at error level.
Reconciled Reconcile(StateStore& store, std::string_view mode, const std::vector<client::Balance>& balances);

// Logs at error level, one line each, what the state file holds that the mode does not manage:
// other modes' positions, orders of unknown outcome of other owners, every stranded amount.
void ReportOthers(const State& state, std::string_view mode);

}  // namespace utils
