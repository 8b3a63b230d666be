/*
 * Keeps one logical stream open by replacing its connection when it ends or grows old. Open and
 * every later attempt go through connect, which waits for a limiter slot and then calls the
 * connector with the shared OpenCancel while mu_ is released. install stores the connection as
 * current_ and registers a done callback that sets currentEnded_ and wakes cv_. Run sleeps on cv_
 * until that flag, Stop, or the earliest refresh or renewal deadline, and then reopens, refreshes
 * or renews. Stop sets stopped_ under mu_, wakes every wait and cancels any opening in progress.
 */
#include "client/stream_keeper.h"

#include <utility>

namespace client {

namespace {

// Closes a connection and waits for its reading thread (never under the keeper's lock).
void closeStream(const std::shared_ptr<Stream>& stream) {
  // Tolerates an empty pointer, so callers can pass current_ even when no connection is held.
  if (!stream) return;
  stream->Stop();
  // Must run without mu_: the done callback registered in install locks mu_, and WaitDone returns
  // only after that callback has run, so waiting under the lock would deadlock.
  stream->WaitDone();
}

}  // namespace

// A null clock or limiter falls back to the real clock or the process-wide limiter.
StreamKeeper::StreamKeeper(StreamConnector connect, KeeperSettings settings, KeeperHooks hooks,
                           std::shared_ptr<StreamClock> clock, std::shared_ptr<ConnectionLimiter> limiter)
    : connect_(std::move(connect)),
      settings_(settings),
      hooks_(std::move(hooks)),
      clock_(clock ? std::move(clock) : RealStreamClock()),
      limiter_(limiter ? std::move(limiter) : ConnectionLimiter::Process()) {}

StreamKeeper::~StreamKeeper() {
  // Stopping first makes a concurrent Run or Open give up before the current connection is taken
  // and closed outside the lock.
  Stop();
  std::shared_ptr<Stream> stream;
  {
    std::lock_guard lock(mu_);
    stream = std::move(current_);
  }
  closeStream(std::move(stream));
}

void StreamKeeper::Stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  cv_.notify_all();
  // The cancel cannot be undone, so every later connection attempt by this keeper also fails at
  // once.
  cancel_->Cancel();
}

int StreamKeeper::Connections() const {
  std::lock_guard lock(mu_);
  return connections_;
}

bool StreamKeeper::sleepUntil(Lock& lk, SteadyTime until) {
  clock_->WaitUntil(lk, cv_, until, [this] { return stopped_; });
  return !stopped_;
}

bool StreamKeeper::acquireSlot(Lock& lk) {
  for (;;) {
    if (stopped_) return false;
    const SteadyTime now = clock_->Now();
    // A returned time that is not after now means a slot was granted; otherwise sleep until then
    // and ask again.
    const SteadyTime at = limiter_->Acquire(now);
    if (at <= now) return true;
    if (!sleepUntil(lk, at)) return false;
  }
}

utils::Result<std::shared_ptr<Stream>> StreamKeeper::connect(Lock& lk) {
  using R = utils::Result<std::shared_ptr<Stream>>;
  if (!acquireSlot(lk)) return R{nullptr, utils::Error("stream open cancelled")};
  // Connecting can take up to the open timeout, so the lock is released to let Stop and done
  // callbacks proceed meanwhile.
  lk.unlock();
  R result = connect_(cancel_);
  lk.lock();
  // A connector that returns neither a stream nor an error counts as a failure.
  if (!result.err && !result.value) result.err = utils::Error("stream open failed");
  if (!result.err && stopped_) {
    // Stopped while connecting: the new connection is not kept.
    auto stream = std::move(result.value);
    lk.unlock();
    closeStream(std::move(stream));
    lk.lock();
    return R{nullptr, utils::Error("stream open cancelled")};
  }
  return result;
}

void StreamKeeper::install(Lock& lk, std::shared_ptr<Stream> stream) {
  current_ = stream;
  currentEnded_ = false;
  ++connections_;
  // With renewAfter 0 or reconnection off, the renewal deadline is SteadyTime::max, so Run never
  // renews.
  const bool renews = settings_.reconnect && settings_.renewAfter.count() > 0;
  nextRenewal_ = renews ? clock_->Now() + settings_.renewAfter : SteadyTime::max();
  // Registered without the lock: the callback takes it, and runs at once on an ended stream.
  // (The stream counts as done only after its callbacks, so the flag is what Run waits on.)
  lk.unlock();
  stream->OnDone([this, ended = stream.get()] {
    std::lock_guard lock(mu_);
    // The raw pointer check keeps a late callback from a replaced connection from marking the new
    // one as ended.
    if (current_.get() == ended) currentEnded_ = true;
    cv_.notify_all();
  });
  lk.lock();
}

void StreamKeeper::notify(Lock& lk, const KeeperNotice& notice) {
  if (!hooks_.notify) return;
  lk.unlock();
  hooks_.notify(notice);
  lk.lock();
}

std::chrono::milliseconds StreamKeeper::backoff(int& failures) {
  auto delay = BackoffDelay(failures, settings_.backoffMin, settings_.backoffMax, clock_->Random());
  // Capped at 64 so the counter cannot overflow. BackoffDelay sees the count before the increment,
  // so the first failure uses 0.
  if (failures < 64) ++failures;
  return delay;
}

utils::Error StreamKeeper::Open() {
  Lock lk(mu_);
  auto [stream, err] = connect(lk);
  if (err) return err;
  install(lk, std::move(stream));
  return {};
}

void StreamKeeper::Run() {
  Lock lk(mu_);
  while (!stopped_ && current_) {
    const SteadyTime deadline = std::min(nextRenewal_, refreshPending_ ? nextRefresh_ : SteadyTime::max());
    clock_->WaitUntil(lk, cv_, deadline, [this] { return stopped_ || currentEnded_; });
    if (stopped_) break;
    if (currentEnded_) {
      utils::Error reason = current_->EndError();
      if (!reason) reason = utils::Error("stream ended");
      // A connection that delivered resets the backoff, so the next reopen waits from backoffMin
      // again.
      if (current_->Received()) failures_ = 0;
      notify(lk, {KeeperEvent::kDropped, reason});
      // current_ is left in place; the code after the loop closes it.
      if (!settings_.reconnect) break;  // the ended connection stays closed
      auto ended = std::move(current_);
      lk.unlock();
      closeStream(std::move(ended));
      lk.lock();
      if (!reopen(lk, reason)) break;
      continue;
    }
    const SteadyTime now = clock_->Now();
    if (refreshPending_ && now >= nextRefresh_) {
      refresh(lk);
    } else if (now >= nextRenewal_) {
      renew(lk);
    }
  }
  auto stream = std::move(current_);
  lk.unlock();
  closeStream(std::move(stream));
}

bool StreamKeeper::reopen(Lock& lk, const utils::Error& reason) {
  std::chrono::milliseconds delay = backoff(failures_);
  for (int attempts = 1;; ++attempts) {
    // The backoff is also waited before the first attempt, so a dropped connection is never
    // reopened immediately.
    if (!sleepUntil(lk, clock_->Now() + delay)) return false;
    auto [stream, err] = connect(lk);
    if (stopped_) return false;
    if (err) {
      delay = backoff(failures_);
      notify(lk, {KeeperEvent::kReopenFailed, err, delay});
      continue;
    }
    install(lk, std::move(stream));
    refreshFailures_ = 0;
    refreshPending_ = static_cast<bool>(hooks_.refresh);
    // Setting the refresh deadline to now makes Run refresh on its next wake, which follows at
    // once.
    nextRefresh_ = clock_->Now();
    notify(lk, {KeeperEvent::kReopened, reason, {}, attempts});
    return true;
  }
}

void StreamKeeper::refresh(Lock& lk) {
  lk.unlock();
  utils::Error err = hooks_.refresh();
  lk.lock();
  if (err) {
    auto delay = backoff(refreshFailures_);
    nextRefresh_ = clock_->Now() + delay;
    notify(lk, {KeeperEvent::kRefreshFailed, err, delay});
    return;
  }
  refreshPending_ = false;
  nextRefresh_ = SteadyTime::max();
  notify(lk, {KeeperEvent::kRefreshed, {}});
}

void StreamKeeper::renew(Lock& lk) {
  auto [fresh, err] = connect(lk);
  if (stopped_) return;
  if (err) {
    auto delay = backoff(renewFailures_);
    nextRenewal_ = clock_->Now() + delay;
    notify(lk, {KeeperEvent::kRenewFailed, err, delay});
    return;
  }
  renewFailures_ = 0;
  auto old = std::move(current_);
  install(lk, std::move(fresh));
  lk.unlock();
  // The new connection was installed before the old one is closed, so both deliver during the
  // overlap.
  closeStream(old);
  // An old connection that had ended by itself (not by the stop) may have left a gap.
  const utils::Error endedBy = old->EndError();
  old.reset();
  lk.lock();
  if (!endedBy) {
    notify(lk, {KeeperEvent::kRenewed, {}});
    return;
  }
  notify(lk, {KeeperEvent::kDropped, endedBy});
  refreshFailures_ = 0;
  refreshPending_ = static_cast<bool>(hooks_.refresh);
  nextRefresh_ = clock_->Now();
  // Reported like a reopen that took one attempt, and a refresh is scheduled just as after a
  // reopen.
  notify(lk, {KeeperEvent::kReopened, endedBy, {}, 1});
}

}  // namespace client
