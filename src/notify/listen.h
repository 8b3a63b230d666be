#pragma once
// What the notifier hears of the run: the journal's records (a triangle executed, a position
// opened or closed) and the run's notable events (logger/events.h: a halt, a failed sell, a
// stream down and up), turned into notifications.
//
//   notify::Listening listening(notifier);   // from here until it is destroyed
//
// Threads and locks: the journal and the run's events call in on the trading threads; each
// call takes a shared lock on the listened notifier (held while it is queued) so that
// ~Listening, which takes it exclusively, never leaves a call with a notifier being destroyed.
// One Listening at a time.
#include "notify/notifier.h"

namespace logger {
struct JournalNote;
struct RunEvent;
}  // namespace logger

namespace notify {

class Listening {
 public:
  explicit Listening(Notifier& notifier);
  ~Listening();
  Listening(const Listening&) = delete;
  Listening& operator=(const Listening&) = delete;
};

// The notification of a journal record and of a run event (pure; for the listener and tests).
Event FromJournal(const logger::JournalNote& note);

}  // namespace notify
