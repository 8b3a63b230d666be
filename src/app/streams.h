#pragma once
// What the three mode runners share: the stream settings, the stream workers and the
// common tail that announces the mode and waits for a signal or a stream that failed to open.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/book_ticker_handler.h"
#include "base/result.h"

inline constexpr size_t kSymbolsPerCombinedStream = 150;

struct StreamSettings {
  std::string endpoint;  // stream URL + "/ws" (single) or + "/stream?streams=" (combined)
  bool combined = false;
};

StreamSettings SingleStreams(const std::string& streamURL);
StreamSettings CombinedStreams(const std::string& streamURL);

// Run control of one mode: its stream workers, the stop request they all observe,
// and the first stream error (a stream that failed to open).
class ModeRun {
 public:
  ModeRun(StreamSettings settings, BookTickerHandler handler);
  ~ModeRun();

  // Starts one worker for one combined stream of these symbols, or for one single stream.
  void StartWorker(std::vector<std::string> symbols);
  // Combined streams over all symbols in consecutive chunks of 150.
  void StartChunkedWorkers(const std::vector<std::string>& symbols);

  // Pauses 15 ms, announces the mode, runs `beforeWait` (if any), then catches SIGINT and
  // SIGTERM and waits for a signal or a stream error; then stops every worker and waits
  // for all of them.
  void CommonTail(const std::string& announcement, const std::function<void()>& beforeWait = {});

  // For tests: what ended the wait.
  bool Signalled() const { return signalled_; }

 private:
  void Worker(std::vector<std::string> symbols);
  void ReportOpenError(const utils::Error& err);

  StreamSettings settings_;
  BookTickerHandler handler_;
  std::vector<std::jthread> workers_;

  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;                 // the stop queue has been closed
  bool signalled_ = false;
  std::optional<utils::Error> openError_;  // the first stream that failed to open
};
