#pragma once
// The status page and status line of the run (STATUS_ADDR, STATUS_INTERVAL), and what they and
// the summary at the stop know of the run.
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/client.h"
#include "status/service.h"
#include "utils/state_store.h"

namespace arbitrage {
class Orderbook;
}

// The run as the page and the summary describe it: mode, simulation, start, threshold, and
// the settings as `velmora check` shows them (never a secret).
status::RunInfo RunDescription();

// Starts them as configured in cfg, for the exchange client client_; nullptr when neither is
// asked for. Keep the result for the rest of the run; hand it the order book once filled.
// With a page, arrival stamps are turned on so that the page shows tick-to-decision latency,
// and live the account's balances are read by a client of their own (its own connection, so
// that no order waits behind them; its notices go to onNotice), never while the exchange has
// paused this address (NoteExchangePause).
std::unique_ptr<status::Service> StartStatusService(const status::RunInfo& run, client::NoticeHandler onNotice);

// Sending to the exchange is paused for `lasts` from now (a 429 or 418 answered): the balances
// are not read meanwhile. Any thread.
void NoteExchangePause(std::chrono::milliseconds lasts);

// Positions taken back from the state file at start: on the page from the start (the journal
// only tells of positions this run opens).
void ShowResumedPositions(const std::vector<utils::HeldPosition>& resumed);

// The assets whose balances the page shows, as the configured mode's registry entry says (none
// known for a mode the bot does not run: the page then shows every asset held).
std::set<std::string> TradedAssets(const arbitrage::Orderbook& orderbook);
