#pragma once
// The beginning and the end of a run as its owner hears of them: the notifications of the run
// (NOTIFY_URL: started, every journal record and notable event, stopped) and the summary line
// logged at the stop.
//
// Threads and locks: the main thread only (start-up and the end of the run); the notifier has a
// thread of its own (notify/notifier.h).
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "notify/listen.h"
#include "notify/notifier.h"
#include "status/snapshot.h"
#include "utils/config.h"

// "Run summary: ran 1h 2m 3s, 12345 events, 3 executions, realised profit +0.123456 USDC"; in
// grid and normal mode the positions opened, closed and still open instead of executions.
std::string RunSummary(const status::Snapshot& s);

class RunNotices {
 public:
  RunNotices() = default;
  // Without Finish (a start that failed): a stop notification that says so.
  ~RunNotices();
  RunNotices(const RunNotices&) = delete;
  RunNotices& operator=(const RunNotices&) = delete;

  // With a NOTIFY_URL: starts the notifier, listens to the run and notifies the start.
  // Errors: the notifier cannot start (its trust store).
  utils::Error Start(const utils::GeneralConfig& general);
  // Notifies the stop with the run's summary (and its realised profit and run time as figures)
  // and gives the notifications still queued a few seconds to go out.
  void Finish(const status::Snapshot& s, bool failed);

 private:
  std::unique_ptr<notify::Notifier> notifier_;
  std::optional<notify::Listening> listening_;
};
