/*
 * Builds the run description that the status page and the stop summary show, starts the status
 * service from the configuration, and feeds it the resumed positions and the traded assets. The
 * mode registry (FindMode, Modes) supplies each mode's position flag, tick measure, funding asset
 * and traded assets. A process-wide pause deadline is raised by NoteExchangePause from any thread.
 * The balance fetcher reads that deadline, so no account read goes out while the exchange has
 * paused the address.
 */
#include "app/status_run.h"

#include <atomic>

#include "app/registry.h"
#include "app/state.h"
#include "arbitrage/orderbook.h"
#include "arbitrage/triangle.h"
#include "base/parse.h"
#include "client/stream.h"
#include "status/trades.h"
#include "utils/keys.h"

status::RunInfo RunDescription() {
  const auto& g = *cfg.GeneralConfig;
  status::RunInfo run;
  run.mode = g.TradingMode;
  run.modes = ModeNames();
  // Rebuilt from the registry: only modes whose entry sets positions are listed.
  run.positionModes.clear();
  for (const ModeEntry& m : Modes())
    if (m.positions) run.positionModes.emplace_back(m.name);
  // A mode the registry does not know leaves positions and tickMeasure at RunInfo's defaults.
  if (const ModeEntry* entry = FindMode(g.TradingMode)) {
    run.positions = entry->positions;
    run.tickMeasure = entry->tickMeasure;
  }
  run.simulation = g.SimulationMode;
  run.threshold = arbitrage::Triangle::kProfitThreshold;
  // An instant simulation pays no fee; live and realistic fills do.
  run.feeRate = g.SimulationMode && !g.RealisticFills() ? 0 : g.FeeRate;
  // The known keys' own texts: secrets as "set" or "not set", NOTIFY_URL as scheme and host.
  for (const utils::KnownKey& k : utils::KnownKeys()) run.settings.emplace_back(std::string(k.name), k.value(cfg));
  return run;
}

namespace {

// A steady-clock deadline in milliseconds before which balance reads are refused; 0 means no pause
// has been noted, and the value only ever moves later.
std::atomic<int64_t> pausedUntilMs{0};  // steady clock

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The account's balances through a client of their own, unless the exchange has paused us.
status::BalanceFetcher::Fetch AccountBalances(client::NoticeHandler onNotice) {
  const auto& g = *cfg.GeneralConfig;
  // The closure below shares ownership of this client, so the client lives as long as the service
  // keeps the fetcher.
  auto account = std::make_shared<client::Client>(g.APIKey, g.APISecret, g.APIURL);
  account->SetNoticeHandler(std::move(onNotice));
  return [account]() -> utils::Result<std::vector<client::Balance>> {
    if (nowMs() < pausedUntilMs.load()) return {{}, utils::Error("not read while the exchange has paused this address")};
    auto [a, err] = account->GetAccount();
    if (err) return {{}, err};
    return utils::Ok(std::move(a.Balances));
  };
}

}  // namespace

void NoteExchangePause(std::chrono::milliseconds lasts) {
  const int64_t until = nowMs() + lasts.count();
  int64_t seen = pausedUntilMs.load();
  // Keeps the later deadline: a 2 s pause noted after a 60 s one leaves the 60 s deadline in
  // place; on a failed exchange, seen is reloaded and compared again.
  while (until > seen && !pausedUntilMs.compare_exchange_weak(seen, until)) {
  }
}

std::unique_ptr<status::Service> StartStatusService(const status::RunInfo& run, client::NoticeHandler onNotice) {
  const auto& g = *cfg.GeneralConfig;
  // Neither an address nor a positive interval: no service is created and nothing is started.
  if (g.StatusAddr.empty() && g.StatusInterval <= 0) return nullptr;
  status::ServiceOptions o;
  o.addr = g.StatusAddr;
  o.allowRemote = g.StatusAllowRemote;
  o.intervalSeconds = g.StatusInterval;
  o.printLine = !g.DebugMode;  // the console log shows it otherwise
  o.run = run;
  o.client = client_;
  // Takes the first of the mode's funding assets as the quote asset; an unknown mode leaves it
  // unset.
  if (const ModeEntry* mode = FindMode(g.TradingMode)) o.quoteAsset = mode->fundingAssets(cfg).front();
  // In simulation, or with no page, no fetcher is set and onNotice is left unused.
  if (!g.SimulationMode && !g.StatusAddr.empty()) o.fetchBalances = AccountBalances(std::move(onNotice));
  auto service = std::make_unique<status::Service>(std::move(o));
  // An empty address means the service has no page, so arrival stamps stay as they were.
  if (!service->Address().empty()) client::StampArrivals(true);
  return service;
}

void ShowResumedPositions(const std::vector<utils::HeldPosition>& resumed) {
  for (const auto& h : resumed) {
    status::OpenPosition p;
    p.mode = h.Mode;
    p.symbol = h.Symbol;
    p.entryPrice = utils::ParseFloat64(h.EntryPrice).value;
    // A position partly sold shows the amount still to sell (SellQuantity) when that text is set;
    // otherwise it shows the bought Quantity.
    p.quantity = utils::ParseFloat64(h.SellQuantity.empty() ? h.Quantity : h.SellQuantity).value;
    p.opened = h.EntryTime;
    status::Trades().Resume(std::move(p));
  }
}

std::set<std::string> TradedAssets(const arbitrage::Orderbook& orderbook) {
  const ModeEntry* mode = FindMode(cfg.GeneralConfig->TradingMode);
  return mode ? mode->tradedAssets(orderbook, cfg) : std::set<std::string>{};
}
