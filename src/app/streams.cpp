#include "app/streams.h"

#include <chrono>

#include "logger/colors.h"
#include "logger/logger.h"
#include "app/signals.h"

StreamSettings SingleStreams(const std::string& streamURL) { return {streamURL + "/ws", false}; }
StreamSettings CombinedStreams(const std::string& streamURL) { return {streamURL + "/stream?streams=", true}; }

ModeRun::ModeRun(StreamSettings settings, BookTickerHandler handler)
    : settings_(std::move(settings)), handler_(std::move(handler)) {}

ModeRun::~ModeRun() {
  {
    std::lock_guard lk(mu_);
    stopped_ = true;
  }
  cv_.notify_all();
  workers_.clear();  // joins
}

void ModeRun::StartWorker(std::vector<std::string> symbols) {
  workers_.emplace_back([this, symbols = std::move(symbols)] { Worker(symbols); });
}

void ModeRun::StartChunkedWorkers(const std::vector<std::string>& symbols) {
  for (size_t i = 0; i < symbols.size(); i += kSymbolsPerCombinedStream) {
    size_t end = std::min(symbols.size(), i + kSymbolsPerCombinedStream);
    StartWorker(std::vector<std::string>(symbols.begin() + i, symbols.begin() + end));
  }
}

void ModeRun::ReportOpenError(const utils::Error& err) {
  {
    std::lock_guard lk(mu_);
    // Only the first error ends the wait; later ones are dropped so no worker ever blocks.
    if (!openError_ && !signalled_) openError_ = err;
  }
  cv_.notify_all();
}

void ModeRun::Worker(std::vector<std::string> symbols) {
  if (settings_.combined) {
    logger::InfoFmt("Starting websocket stream for %d symbols.", symbols.size());
  } else {
    logger::InfoFmt("Starting websocket stream for %s.", symbols.front());
  }
  BookTickerHandler handler = handler_;
  auto onEvent = [handler](const client::BookTickerEvent& e) { handler.HandleBookTickerEvent(e); };
  auto onError = [handler](const utils::Error& e) { handler.HandleError(e); };
  auto [stream, err] = settings_.combined
                           ? client::OpenCombinedBookTickerStream(settings_.endpoint, symbols, onEvent, onError)
                           : client::OpenBookTickerStream(settings_.endpoint, symbols.front(), onEvent, onError);
  if (err) {
    ReportOpenError(err);
    return;
  }
  stream->OnDone([this] {
    std::lock_guard lk(mu_);  // so the worker cannot miss the wake-up between check and wait
    cv_.notify_all();
  });
  {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return stopped_ || stream->Done(); });
  }
  if (!stream->Done()) stream->Stop();
  stream->WaitDone();
}

void ModeRun::CommonTail(const std::string& announcement, const std::function<void()>& beforeWait) {
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
  // Signals are caught from the announcement on: once it is in the log, an interrupt always
  // stops the mode in order (a second one during shutdown is ignored).
  SignalCatcher catcher([this] {
    {
      std::lock_guard lk(mu_);
      if (!openError_) signalled_ = true;
    }
    cv_.notify_all();
  });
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

  {
    std::lock_guard lk(mu_);
    stopped_ = true;
  }
  cv_.notify_all();
  workers_.clear();  // joins every worker
}
