#include "app/streams.h"

#include <algorithm>
#include <chrono>

#include "app/stream_watch.h"
#include "client/stream.h"
#include "logger/colors.h"
#include "logger/events.h"
#include "logger/logger.h"
#include "status/streams.h"

namespace {

StreamSettings SettingsFrom(const utils::GeneralConfig& general, std::string endpoint, bool combined) {
  StreamSettings s;
  s.endpoint = std::move(endpoint);
  s.combined = combined;
  s.keeper.reconnect = general.StreamReconnect;
  s.keeper.renewAfter = std::chrono::seconds(general.StreamRenewAfter);
  s.pingTimeout = std::chrono::seconds(general.StreamPingTimeout);
  return s;
}

}  // namespace

StreamSettings SingleStreams(const utils::GeneralConfig& general) {
  return SettingsFrom(general, client::SingleStreamBase(general.StreamURL), false);
}
StreamSettings CombinedStreams(const utils::GeneralConfig& general) {
  return SettingsFrom(general, client::CombinedStreamBase(general.StreamURL), true);
}

ModeRun::ModeRun(StreamSettings settings, BookTickerHandler handler)
    : settings_(std::move(settings)), handler_(std::move(handler)) {}

ModeRun::~ModeRun() {
  StopAll();
  workers_.clear();  // joins
  catcher_.reset();  // while every member it reaches is still there
}

void ModeRun::StartWorker(std::vector<std::string> symbols) {
  workers_.emplace_back([this, symbols = std::move(symbols)] { Worker(symbols); });
}

void ModeRun::StartChunkedWorkers(const std::vector<std::string>& symbols) {
  for (size_t i = 0; i < symbols.size(); i += client::kSymbolsPerCombinedStream) {
    size_t end = std::min(symbols.size(), i + client::kSymbolsPerCombinedStream);
    StartWorker(std::vector<std::string>(symbols.begin() + i, symbols.begin() + end));
  }
}

void ModeRun::ReportOpenError(const utils::Error& err) {
  {
    std::lock_guard lk(mu_);
    // Only the first error ends the wait; later ones (and those of attempts that the stop
    // cancelled) are dropped, so no worker ever blocks.
    if (openError_ || signalled_ || stopped_) return;
    openError_ = err;
  }
  cv_.notify_all();
}

void ModeRun::StopAll() {
  std::lock_guard lk(mu_);
  stopped_ = true;
  for (auto* keeper : keepers_) keeper->Stop();
  cv_.notify_all();
}

bool ModeRun::Enlist(client::StreamKeeper* keeper) {
  std::lock_guard lk(mu_);
  if (stopped_) return false;
  keepers_.push_back(keeper);
  return true;
}

void ModeRun::Delist(client::StreamKeeper* keeper) {
  std::lock_guard lk(mu_);
  keepers_.erase(std::remove(keepers_.begin(), keepers_.end(), keeper), keepers_.end());
}

void ModeRun::Worker(std::vector<std::string> symbols) {
  if (settings_.combined) {
    logger::InfoFmt("Starting websocket stream for %d symbols.", symbols.size());
  } else {
    logger::InfoFmt("Starting websocket stream for %s.", symbols.front());
  }
  BookTickerHandler handler = handler_;
  auto stats = status::Streams().Add(symbols);
  handler.stats = stats.get();
  auto onEvent = [handler](const client::BookTickerEvent& e) { handler.HandleBookTickerEvent(e); };
  auto onError = [handler](const utils::Error& e) { handler.HandleError(e); };
  client::StreamOptions options;
  options.pingTimeout = settings_.pingTimeout;
  options.reportEnd = false;  // the watch logs the end
  auto connect = [&](const std::shared_ptr<client::OpenCancel>& cancel) {
    client::StreamOptions o = options;
    o.cancel = cancel;
    return settings_.combined
               ? client::OpenCombinedBookTickerStream(settings_.endpoint, symbols, onEvent, onError, o)
               : client::OpenBookTickerStream(settings_.endpoint, symbols.front(), onEvent, onError, o);
  };

  StreamWatch watch(handler_, symbols, settings_.keeper.reconnect);
  // The status page follows the connection's drops and reopens; the run's listeners hear of
  // a drop and of the prices being fresh again.
  client::KeeperHooks hooks = watch.Hooks();
  const std::string name = "stream " + std::to_string(stats->Index()) + " (" + watch.What() + ")";
  hooks.notify = [notify = std::move(hooks.notify), stats, name](const client::KeeperNotice& n) {
    if (n.event == client::KeeperEvent::kDropped) stats->SetConnected(false);
    if (n.event == client::KeeperEvent::kReopened) {
      stats->SetConnected(true);
      stats->Reconnected();
    }
    if (notify) notify(n);
    if (n.event == client::KeeperEvent::kDropped)
      logger::Announce({logger::RunEvent::Kind::kStreamDown, name, n.err.Text()});
    if (n.event == client::KeeperEvent::kRefreshed) logger::Announce({logger::RunEvent::Kind::kStreamUp, name, {}});
  };
  client::StreamKeeper keeper(connect, settings_.keeper, std::move(hooks));
  if (!Enlist(&keeper)) return;
  utils::Error err = keeper.Open();
  if (!err) {
    stats->SetConnected(true);
    keeper.Run();
  }
  stats->SetConnected(false);
  Delist(&keeper);
  if (err) ReportOpenError(err);
}

void ModeRun::OnSignal(int count) {
  if (count > 1) ExitAtOnce();  // a second signal: no more waiting
  {
    std::lock_guard lk(mu_);
    if (!openError_) signalled_ = true;
  }
  cv_.notify_all();
}

bool ModeRun::CommonTail(const std::string& announcement, const std::function<void()>& beforeWait) {
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
  // Signals are caught from the announcement on: once it is in the log, an interrupt always
  // stops the mode in order, and a second one ends the process at once.
  catcher_.emplace([this](int, int count) { OnSignal(count); });
  // A signal that came during the start-up, before this catcher: the run stops all the same.
  if (StopRequested()) OnSignal(1);
  std::string text;
  text.append(logger::kReset).append(logger::kBrightYellow).append(logger::kItalic);
  text.append(announcement);
  text.append(logger::kItalicOff).append(logger::kDefaultFg);
  logger::InfoFmt("%s", text);
  if (beforeWait) beforeWait();

  std::optional<utils::Error> error;
  {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return signalled_ || openError_.has_value(); });
    error = openError_;
  }
  if (error) {
    logger::Error(*error);
  } else {
    logger::Info("Received interrupt signal. Closing connections...");
  }

  StopAll();
  workers_.clear();  // joins every worker
  return !error;
}
