#pragma once
#include <map>
#include <string>
#include <vector>

#include "utils/balances.h"
#include "base/result.h"

// Lists every non-zero free balance of the account ("Account has %s %s" per entry) before a
// mode opens its streams. A failed request is returned unchanged and nothing is logged. In live
// mode the account's taker commission, when the exchange reports it, becomes the fee rate
// every order is priced at (one info line); call it before any stream or bot thread starts.
utils::Result<std::map<std::string, utils::Balance>> CheckAccountBalance();

// The balances of such a listing, in asset order.
std::vector<utils::Balance> BalanceList(const std::map<std::string, utils::Balance>& balances);
