#pragma once
// Notifications of the run: each event becomes one POST to NOTIFY_URL, sent from a thread of
// the notifier's own, so that no trading thread ever waits on the network.
//
//   notify::Notifier n(options, std::move(transport));
//   n.Push(event);                         // any thread: queued, or dropped when the queue is full
//   n.StreamDown("stream 1 (3 symbols)", why);   // notified once down longer than the threshold
//   n.Finish(stoppedEvent);                // the last event; waits up to stopGrace, then gives up
//
// Delivery: at most queueLimit events wait; a full queue drops the new event (counted). Each
// event is tried up to `attempts` times, each attempt bounded by `timeout`, waiting retryWait,
// then twice that, ... between attempts, and only while the failure may pass (no answer, 429,
// 5xx). A failure to notify is logged as a warning at most once per minute, with how many
// were lost meanwhile; the address is shown by its scheme and host only.
// Timers: a stream down is notified once it has stayed down `streamDownAfter` (and then its
// return); a halt of known length gets a halt_end when it is over; a symbol already halted, or
// a limit already paused, is not notified again while the halt lasts; a failed sell of the
// same symbol at most once per sellQuiet.
//
// Threads and locks: Push, StreamDown, StreamUp, Halt and SellFailed may be called from any
// thread and take mu_ only to queue (never while sending). Finish and the destructor are for
// the owner's thread. mu_ guards everything below it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "notify/event.h"
#include "notify/transport.h"

namespace notify {

struct Options {
  std::string shownAddress;  // NOTIFY_URL's scheme and host, for the log
  Format format = Format::kJSON;
  std::string chatId;  // telegram
  RunLabel run;
  std::chrono::milliseconds streamDownAfter{std::chrono::seconds(60)};
  size_t queueLimit = 256;
  std::chrono::milliseconds timeout{std::chrono::seconds(5)};
  int attempts = 3;
  std::chrono::milliseconds retryWait{std::chrono::seconds(1)};
  std::chrono::milliseconds stopGrace{std::chrono::seconds(5)};
  std::chrono::milliseconds sellQuiet{std::chrono::minutes(5)};
  std::chrono::milliseconds logEvery{std::chrono::minutes(1)};
  // The clock of the once-a-minute log and the quiet periods (steady_clock::now by default).
  std::function<std::chrono::steady_clock::time_point()> now;
};

class Notifier {
 public:
  using Clock = std::chrono::steady_clock;

  Notifier(Options options, std::unique_ptr<Transport> transport);
  // Without Finish: what is queued is dropped, a POST in progress is aborted.
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  void Push(Event event);
  void StreamDown(const std::string& stream, const std::string& why);
  void StreamUp(const std::string& stream);
  // lasts 0: until its cause is settled (HaltEnd).
  void Halt(const std::string& subject, const std::string& why, std::chrono::milliseconds lasts);
  // A halt without a known length ended (its cause is settled): halt_end, once per halt.
  void HaltEnd(const std::string& subject, const std::string& why);
  void SellFailed(const std::string& symbol, const std::string& error, int failures);

  // Queues the last event, then gives what is queued up to stopGrace to go out; the rest is
  // dropped and a POST still in progress aborted. Later events are dropped.
  void Finish(Event last);

  struct Counts {
    uint64_t sent = 0, failed = 0, dropped = 0;
  };
  Counts Totals() const;

 private:
  struct StreamOutage {
    Clock::time_point since;
    std::string why;
    bool notified = false;
  };

  void run();
  // With mu_ held: queues (or drops) one event.
  void queue(Event event);
  // With mu_ held: the events the timers owe by now; the next time a timer falls due.
  std::optional<Clock::time_point> fireTimers(Clock::time_point now);
  void deliver(const Event& event);
  // The warning owed for failures and drops, if the last one is a minute old; with mu_ held.
  std::string reportDue();
  Clock::time_point now() const { return options_.now ? options_.now() : Clock::now(); }

  Options options_;
  std::unique_ptr<Transport> transport_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Event> queue_;
  std::map<std::string, StreamOutage> outages_;
  std::map<std::string, Clock::time_point> timedHalts_;  // subject -> end
  std::set<std::string> halted_;                          // halted until their cause is settled
  std::map<std::string, Clock::time_point> sellNotified_;  // symbol -> last notified
  bool finishing_ = false;
  bool stopped_ = false;
  bool sending_ = false;  // the thread is delivering an event taken off the queue
  Counts counts_;
  uint64_t failedSinceLog_ = 0, droppedSinceLog_ = 0;
  std::string lastFailure_;
  std::optional<Clock::time_point> lastLog_;
  std::thread thread_;  // last: started once everything above exists
};

}  // namespace notify
