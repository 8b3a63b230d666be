#pragma once
// What the three mode runners share: the stream settings, the stream workers and the
// common tail that announces the mode and waits for a signal or a stream that failed to open.
//
// Each worker keeps one stream open (client::StreamKeeper): a stream that fails to open
// at the start ends the mode; after that, a stream that ends is reopened (unless
// reconnection is off) and its symbols are kept out of trading until refreshed
// (StreamWatch). Stopping cancels every connection attempt in progress, so it never
// waits on the network; a second SIGINT or SIGTERM ends the process at once.
//
// Lock rules: mu_ guards the stop and error state and the list of keepers; it is taken
// before a keeper's own lock (Stop) and never while a keeper calls back.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/book_ticker_handler.h"
#include "app/signals.h"
#include "base/result.h"
#include "client/stream_keeper.h"
#include "utils/config.h"

struct StreamSettings {
  std::string endpoint;  // client::SingleStreamBase or client::CombinedStreamBase of the stream URL
  bool combined = false;
  // Reopening, backoff and renewal of each connection.
  client::KeeperSettings keeper;
  // A connection whose keep-alive ping stays unanswered this long is closed.
  std::chrono::milliseconds pingTimeout{std::chrono::seconds(utils::kDefaultStreamPingTimeout)};
};

// The settings of single or combined streams from the configuration's stream keys.
StreamSettings SingleStreams(const utils::GeneralConfig& general);
StreamSettings CombinedStreams(const utils::GeneralConfig& general);

// Run control of one mode: its stream workers, the stop request they all observe,
// and the first stream error (a stream that failed to open).
class ModeRun {
 public:
  ModeRun(StreamSettings settings, BookTickerHandler handler);
  // Stops every worker and waits for them; signals stay caught until then.
  ~ModeRun();

  // Starts one worker for one combined stream of these symbols, or for one single stream.
  void StartWorker(std::vector<std::string> symbols);
  // Combined streams over all symbols in consecutive chunks of client::kSymbolsPerCombinedStream.
  void StartChunkedWorkers(const std::vector<std::string>& symbols);

  // Pauses 15 ms, announces the mode, runs `beforeWait` (if any), then catches SIGINT,
  // SIGTERM and SIGHUP and waits for a signal or a stream error (a stop asked for during the
  // start-up, StopRequested, counts as a signal); then stops every worker and waits
  // for all of them. Signals stay caught until the ModeRun is destroyed: a second one
  // ends the process at once (ExitAtOnce). Returns true after a signal, false after a
  // stream that failed to open.
  bool CommonTail(const std::string& announcement, const std::function<void()>& beforeWait = {});

 private:
  void Worker(std::vector<std::string> symbols);
  void ReportOpenError(const utils::Error& err);
  void OnSignal(int count);
  // Marks the run stopped and stops every keeper (cancelling attempts in progress).
  void StopAll();
  // false when the run is already stopping (the keeper is then not started).
  bool Enlist(client::StreamKeeper* keeper);
  void Delist(client::StreamKeeper* keeper);

  StreamSettings settings_;
  BookTickerHandler handler_;

  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;  // the stop queue has been closed
  bool signalled_ = false;
  std::optional<utils::Error> openError_;  // the first stream that failed to open
  std::vector<client::StreamKeeper*> keepers_;

  std::vector<std::jthread> workers_;
  std::optional<SignalCatcher> catcher_;  // from the announcement until destruction
};
