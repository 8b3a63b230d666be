#pragma once
// The sections of `velmora check` (check.h), in the order it prints them. Each adds its lines,
// warnings and refusals to the report.
#include <memory>
#include <string>
#include <vector>

#include "app/check_report.h"
#include "client/client.h"
#include "currency/pairs.h"
#include "utils/config.h"

// The data directory and .env.
void CheckDataDirectory(CheckReport& report, const utils::Config& config);
// Every known key: value and origin; unknown keys; the configuration's own warnings (notes:
// the texts of the lines it logged); credentials and the settings that stop a start.
void CheckSettings(CheckReport& report, const utils::Config& config, const std::vector<std::string>& notes);
// The mode, simulation or live, and what stops the mode itself at start (withdrawals off in
// triangle mode, no mode named).
void CheckMode(CheckReport& report, const utils::Config& config);
// The pair lists (read, not refreshed), the populator and the log files.
void CheckFiles(CheckReport& report, const std::vector<currency::PairList>& lists);
// The exchange, the API key and balances, the symbol rules and prices, then CheckWhatItTrades.
void CheckExchange(CheckReport& report, const utils::Config& config, const std::vector<currency::PairList>& lists);
// What the mode would trade on the lists and the exchange's symbols: triangles and symbols
// monitored (triangle), symbols watched (grid), pairs tracked (normal). Fills the program-wide
// pair tables (currency::StorePairs).
void CheckWhatItTrades(CheckReport& report, const utils::Config& config, std::shared_ptr<client::Client> client,
                       const client::ExchangeInfo& info, const std::vector<currency::PairList>& lists);
