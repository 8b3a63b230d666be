#pragma once
// A stream that heals: one logical book-ticker stream kept open over a run by
// reopening its connection when it ends and renewing it before it gets old.
//
//   StreamKeeper keeper(connect, settings, hooks);
//   if (auto err = keeper.Open()) ...   // the first connection; not retried
//   keeper.Run();                       // on a thread of the owner's, until Stop
//   keeper.Stop();                      // from any thread
//
// After the first connection, a connection that ends by itself (read error,
// close from the exchange, silence) is reopened for the same symbols after a
// backoff (exponential, full jitter, from backoffMin up to backoffMax); the
// backoff starts again from backoffMin after a connection that delivered a
// message. Every attempt, the first one included, waits for a slot of the
// connection limiter (the exchange's 300 attempts per 5 minutes, process-wide).
// A connection older than renewAfter is renewed: the new one is opened first
// and the old one closed after, so that no update is missed (both deliver
// during the overlap). Without reconnection, Run returns when the connection
// ends and nothing is renewed.
//
// Hooks run on the thread that calls Run (Open for none), never under the
// keeper's lock; they may block (the refresh does, on a REST request), but
// Stop is only noticed once they return. Lock rules: one mutex guards the
// keeper's state; it is never held while connecting, stopping a connection or
// calling a hook.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "base/result.h"
#include "client/reconnect.h"
#include "client/stream.h"

namespace client {

struct KeeperSettings {
  bool reconnect = true;
  std::chrono::milliseconds backoffMin{std::chrono::seconds(1)};
  std::chrono::milliseconds backoffMax{std::chrono::seconds(60)};
  std::chrono::milliseconds renewAfter{0};  // 0: never
};

// What happened to the kept stream.
enum class KeeperEvent {
  kDropped,        // err: why the connection ended by itself
  kReopenFailed,   // err: why the attempt failed; retryIn: the wait before the next one
  kReopened,       // err: why the connection it replaces had ended; attempts: how many it took
  kRefreshFailed,  // err: the refresh's error; retryIn: the wait before the next one
  kRefreshed,      // the refresh after a reopen succeeded
  kRenewFailed,    // err, retryIn: the old connection stays open meanwhile
  kRenewed,        // the connection was replaced by a new one
};

struct KeeperNotice {
  KeeperEvent event;
  utils::Error err;
  std::chrono::milliseconds retryIn{0};
  int attempts = 0;
};

struct KeeperHooks {
  std::function<void(const KeeperNotice&)> notify;
  // Called after every reopen until it returns no error (retried with the backoff).
  // Empty: nothing to refresh.
  std::function<utils::Error()> refresh;
};

// Opens one connection; the cancel must be passed on in the stream options.
using StreamConnector = std::function<utils::Result<std::shared_ptr<Stream>>(const std::shared_ptr<OpenCancel>&)>;

class StreamKeeper {
 public:
  StreamKeeper(StreamConnector connect, KeeperSettings settings, KeeperHooks hooks,
               std::shared_ptr<StreamClock> clock = RealStreamClock(),
               std::shared_ptr<ConnectionLimiter> limiter = ConnectionLimiter::Process());
  // Stops and closes the current connection, waiting for its reading thread.
  ~StreamKeeper();
  StreamKeeper(const StreamKeeper&) = delete;
  StreamKeeper& operator=(const StreamKeeper&) = delete;

  // Opens the first connection; its error when that fails (not retried), or an
  // error when stopped meanwhile.
  utils::Error Open();
  // Keeps the stream open until Stop (or, without reconnection, until the
  // connection ends by itself), then closes it and returns. Call after Open succeeded.
  void Run();
  // Any thread, any time, idempotent, never blocks on the network: ends Run and
  // Open soon and cancels a connection attempt in progress.
  void Stop();

  // Connections opened so far (the first one, reopens and renewals).
  int Connections() const;

 private:
  using Lock = std::unique_lock<std::mutex>;
  // Each is called with lk held and returns with it held; false: stopped meanwhile.
  bool sleepUntil(Lock& lk, SteadyTime until);
  bool acquireSlot(Lock& lk);
  utils::Result<std::shared_ptr<Stream>> connect(Lock& lk);
  void install(Lock& lk, std::shared_ptr<Stream> stream);
  bool reopen(Lock& lk, const utils::Error& reason);
  void refresh(Lock& lk);
  void renew(Lock& lk);
  void notify(Lock& lk, const KeeperNotice& notice);
  std::chrono::milliseconds backoff(int& failures);

  const StreamConnector connect_;
  const KeeperSettings settings_;
  const KeeperHooks hooks_;
  const std::shared_ptr<StreamClock> clock_;
  const std::shared_ptr<ConnectionLimiter> limiter_;
  const std::shared_ptr<OpenCancel> cancel_ = std::make_shared<OpenCancel>();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
  std::shared_ptr<Stream> current_;
  bool currentEnded_ = false;  // current_ has ended by itself (set by its done callback)
  int connections_ = 0;
  int failures_ = 0;         // reopen attempts since the last connection that delivered
  int refreshFailures_ = 0;  // refresh attempts that failed since the last reopen
  int renewFailures_ = 0;
  bool refreshPending_ = false;
  SteadyTime nextRefresh_ = SteadyTime::max();
  SteadyTime nextRenewal_ = SteadyTime::max();
};

}  // namespace client
