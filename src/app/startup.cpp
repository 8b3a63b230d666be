#include "app/startup.h"

#include <unistd.h>

#include <optional>
#include <string>

#include "arbitrage/orderbook.h"
#include "base/text.h"
#include "client/client.h"
#include "currency/pairs.h"
#include "logger/colors.h"
#include "logger/events.h"
#include "logger/journal.h"
#include "logger/logger.h"
#include "logger/writers.h"
#include "program/version.h"
#include "utils/keys.h"
#include "utils/reconcile.h"
#include "utils/state_store.h"
#include "app/logsetup.h"
#include "app/registry.h"
#include "app/run_mode.h"
#include "app/populator_run.h"
#include "app/run_end.h"
#include "app/signals.h"
#include "app/state.h"
#include "app/status_run.h"
#include "status/trades.h"

namespace {

constexpr int kExitOK = 0;
constexpr int kExitFailure = 1;
constexpr const char* kStateFilePath = "log/state.json";

void LogSummary() {
  const auto& g = *cfg.GeneralConfig;
  const auto& t = *cfg.TriangleConfig;
  // The key and the secret are never shown.
  logger::Log()
      .Info()
      .Bool("SIMULATION_MODE", g.SimulationMode)
      .Bool("DEBUG_MODE", g.DebugMode)
      .Str("API_KEY", "***")
      .Str("API_SECRET", "***")
      .Float("FEE_RATE", g.FeeRate)
      .Float("ORDER_USDC_AMOUNT", t.OrderUSDCAmount)
      .Float("SIMULATION_USDC_AMOUNT", t.SimulationUSDCAmount)
      .Str("START_ASSET", t.StartAsset)
      .Strs("BASE_ASSETS", t.BaseAssets)
      .Str("TRADING_MODE", g.TradingMode)
      .Msg("Bot started with config from .env file");
}

void LogBanner() {
  using namespace logger;
  if (cfg.GeneralConfig->SimulationMode) {
    InfoFmt("MODE: %s %s", Colored(kGreen, "SIMULATION"),
            utils::Wrap(std::string(kItalic) + std::string(kDim), "(no real trades will be placed, only logs)",
                        std::string(kNormalIntensity) + std::string(kItalicOff)));
  } else {
    InfoFmt("MODE: %s %s", Colored(kYellow, "LIVE TRADING"),
            utils::Wrap(std::string(kItalic) + std::string(kYellowBg), "(real trades will be placed)",
                        std::string(kDefaultBg) + std::string(kItalicOff)));
  }
}

// What the exchange client reports (it never logs itself): a clock that differs from ours
// by more than a second, a rate limit, a ban.
void LogClientNotice(const client::Notice& n) {
  const auto ms = static_cast<long long>(n.value.count());
  switch (n.kind) {
    case client::Notice::Kind::kClockOffset:
      if (ms > 1000 || ms < -1000)
        logger::WarningFmt("The exchange's clock is %d ms %s ours; signed requests carry the exchange's time",
                           ms < 0 ? -ms : ms, ms < 0 ? "behind" : "ahead of");
      break;
    case client::Notice::Kind::kRateLimited:
      logger::WarningFmt("The exchange's %s rate limit was reached (HTTP 429): none is sent for %d ms", n.limit, ms);
      logger::AnnounceHalt(n.limit, "the exchange's rate limit was reached (HTTP 429)", n.value);
      NoteExchangePause(n.value);
      break;
    case client::Notice::Kind::kBanned:
      logger::ErrorFmt("The exchange has banned this address (HTTP 418): nothing is sent for %d ms", ms);
      logger::AnnounceHalt("all requests", "the exchange has banned this address (HTTP 418)", n.value);
      NoteExchangePause(n.value);
      break;
  }
}

// For a failure once the logger writes to its file: the reason also goes to standard error in
// the start-up form, where whoever started the bot sees it.
void ReportOnStandardError(const utils::Error& err) {
  logger::Logger(std::make_shared<logger::FdWriter>(STDERR_FILENO)).Error().Err(err).Send();
}

// Live mode: reads what an earlier live run held (log/state.json) into StateFile. A file that
// is not a state is kept aside and the run starts from nothing, at error level; a file that
// cannot be read stops the start (false): trading on would write over what it holds.
bool OpenStateFile() {
  auto store = std::make_shared<utils::StateStore>(kStateFilePath);
  auto loaded = store->Load();
  if (loaded.err && !loaded.corrupt) {
    utils::Error err(logger::Sprintf("the state file %s cannot be read: %s", kStateFilePath, loaded.err.Text()));
    ReportOnStandardError(err);
    logger::Error(err);
    return false;
  }
  if (loaded.corrupt) {
    logger::ErrorFmt("The state file %s is not readable as a state (%v); kept as %s. Positions and orders it held "
                     "are not under management: check the account",
                     kStateFilePath, loaded.err, loaded.keptAs);
  }
  StateFile = std::move(store);
  // Triangle mode manages none of it: everything the file holds is said now.
  const std::string& mode = cfg.GeneralConfig->TradingMode;
  if (mode != utils::kGridOwner && mode != utils::kNormalOwner) utils::ReportOthers(loaded.state, mode);
  return true;
}

// The closing lines of every run that gets to an end in order.
void LogClosing() {
  logger::Info("Bot is shutting down...");
  logger::InfoFmt("See you next time! %s", logger::Colored(logger::kBlue, "Velmora ended..."));
}

// A signal came before the mode caught signals itself: the run ends here, in order.
int StoppedDuringStartup() {
  logger::Info("Received interrupt signal during start-up. Stopping.");
  LogClosing();
  return kExitOK;
}

// An exit status when the run ends at a start-up step; nothing when it goes on.
using Outcome = std::optional<int>;

// 1. Refresh the pair lists (logging is not set up yet: start-up form).
Outcome RefreshPairLists() {
  bool interrupted = false;
  if (auto err = RunPopulator(&interrupted); err) {
    logger::Error(err);
    logger::WarningFmt("There was an error running the populator. Some pairs might be outdated.");
  }
  if (!interrupted) return std::nullopt;
  // Stopped while the populator ran: it was told too, and has ended.
  logger::Info("Received interrupt signal while the populator ran. Stopping.");
  return kExitOK;
}

// 2. Configuration. Credentials that could add a request header are refused before anything
// is set up (start-up form: the reason goes to standard error).
Outcome LoadSettings() {
  cfg = utils::LoadConfig();
  utils::WarnOnUnknownKeys(cfg);
  WarnOnUnknownTradingMode(*cfg.GeneralConfig);
  if (auto err = utils::CheckCredentials(*cfg.GeneralConfig)) {
    logger::Error(err);
    return kExitFailure;
  }
  return std::nullopt;
}

// 3-4. Logging and the journal, the settings that stop the start, the journal's header and, live,
// the state file. A run must not trade without its record: a file that cannot be opened ends it
// here, with the reason on standard error.
Outcome OpenRecords() {
  if (auto err = SetUpLogger(*cfg.GeneralConfig)) {
    logger::Error(err);  // still the start-up form
    return kExitFailure;
  }
  auto [journal, journalErr] = logger::NewSimTradeWriter();
  if (journalErr) {
    ReportOnStandardError(journalErr);
    logger::Error(journalErr);
    return kExitFailure;
  }
  SimTradeLogger = journal;
  if (StopRequested()) return StoppedDuringStartup();
  // The trade board hears every record: the page, the status line and the summary at the end.
  status::ObserveJournal(true);

  // A setting that decides whether or how much real money is traded, and says neither clearly,
  // stops the run here: before the exchange client exists, so before any order.
  if (auto err = utils::CheckStartSettings(cfg)) {
    ReportOnStandardError(err);
    logger::Error(err);
    return kExitFailure;
  }
  // The journal's header record: what the records after it were traded with.
  logger::JournalRunStart(*journal, utils::RunHeaderOf(cfg, program::VersionLine("velmora")));

  // What an earlier live run held, before anything is traded. Simulation keeps no state.
  if (!cfg.GeneralConfig->SimulationMode && !OpenStateFile()) return kExitFailure;
  return std::nullopt;
}

// 5-6. What this run is.
void DescribeRun() {
  LogSummary();
  LogBanner();
  if (cfg.GeneralConfig->SimulationModeMissing && !cfg.GeneralConfig->SimulationMode)
    logger::WarningFmt("SIMULATION_MODE is not set: the bot trades live, with real orders. Set SIMULATION_MODE=true "
                       "to simulate");
}

// 7. The exchange client; nothing is sent yet. A stop cancels its requests.
void StartClient(StartupSignals& signals) {
  client_ = std::make_shared<client::Client>(cfg.GeneralConfig->APIKey, cfg.GeneralConfig->APISecret,
                                             cfg.GeneralConfig->APIURL);
  client_->SetNoticeHandler(LogClientNotice);
  signals.CancelOnStop(client_);
  // Orders go out on a connection of their own, opened now and kept open.
  if (!cfg.GeneralConfig->SimulationMode) client_->StartOrderConnection();
}

// 8-11. The pair lists, the exchange's clock, the symbol rules and the first prices: the order
// book (OrderBook), handed to the status page (if any).
Outcome LoadOrderBook(status::Service* statusService) {
  currency::FillPairs();

  // The exchange's clock: signed requests carry its time (read again on every -1021).
  auto sync = client_->SyncTime();
  if (StopRequested()) return StoppedDuringStartup();
  if (sync.err) logger::WarningFmt("Could not read the exchange's time; signing with ours: %v", sync.err);

  // 9. Symbol rules.
  auto [book, err] = arbitrage::FillOrderBook(client_, cfg);
  if (StopRequested()) return StoppedDuringStartup();
  if (err) {
    logger::Error(err);
    return kExitFailure;
  }

  // 10. First price snapshot and orderbook.csv.
  auto [count, priceErr] = book->FillPrices();
  if (StopRequested()) return StoppedDuringStartup();
  if (priceErr) {
    logger::Error(priceErr);
    logger::ErrorFmt("OrderBook not filled. Added %d symbols", count);
    return kExitFailure;
  }

  // 11.
  logger::InfoFmt("OrderBook filled with %d symbols.", count);
  OrderBook = book;
  if (statusService) {
    statusService->SetOrderbook(OrderBook);
    statusService->SetTradedAssets(TradedAssets(*OrderBook));
  }
  return std::nullopt;
}

// 12-13. The mode, from the registry by its exact name (an unknown one was warned about with the
// configuration), then the end of the run: the status page and line end with the mode; what the
// run did goes in one line and in the last notification. A mode that ended on a failure because
// a stop during its own start-up cancelled its request was stopped, not failed.
int RunTheMode(std::unique_ptr<status::Service> statusService, RunNotices& notices, const status::RunInfo& run) {
  bool signalled = true;
  if (const ModeEntry* mode = FindMode(cfg.GeneralConfig->TradingMode)) {
    logger::InfoFmt("%s", logger::Green(logger::Sprintf("Starting %s...", mode->title)));
    signalled = RunMode(*mode);
  }
  statusService.reset();
  const status::Snapshot end = status::TakeSnapshot(run, nullptr);
  logger::Info(RunSummary(end));
  const bool stoppedEarly = !signalled && StopRequested();
  notices.Finish(end, !signalled && !stoppedEarly);
  if (stoppedEarly) return StoppedDuringStartup();
  LogClosing();
  return signalled ? kExitOK : kExitFailure;
}

// The start-up steps and the mode; returns the exit status. A signal during the start-up is
// caught by `signals`: it cancels the exchange requests in progress, and the run ends at the
// next step with its closing lines and status 0.
int Run(StartupSignals& signals) {
  if (Outcome end = RefreshPairLists()) return *end;
  if (Outcome end = LoadSettings()) return *end;
  if (Outcome end = OpenRecords()) return *end;
  DescribeRun();
  const status::RunInfo run = RunDescription();
  // Notifications (NOTIFY_URL) from here to the end of the run, the stop included.
  RunNotices notices;
  if (auto err = notices.Start(*cfg.GeneralConfig)) {
    ReportOnStandardError(err);
    logger::Error(err);
    return kExitFailure;
  }
  StartClient(signals);
  // The status page and status line, when configured, until the mode ends (from here on, so
  // that every request to the exchange is counted).
  auto statusService = StartStatusService(run, LogClientNotice);
  if (Outcome end = LoadOrderBook(statusService.get())) return *end;
  return RunTheMode(std::move(statusService), notices, run);
}

}  // namespace

int RunBot() {
  IgnoreBrokenPipes();
  StartupSignals signals;
  int status = Run(signals);
  // Lines lost to a full disk in the last second have not been reported yet.
  logger::Log().ReportLosses();
  if (SimTradeLogger) SimTradeLogger->ReportLosses();
  return status;
}
