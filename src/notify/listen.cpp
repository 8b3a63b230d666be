/*
 * Connects the logger's journal observer and run-event listener to one Notifier. The constructor
 * stores the notifier under mu and then registers two free-function callbacks. Each callback takes
 * a shared lock and forwards only while a notifier is set: journal records go through FromJournal
 * and Push, and run events go to the Notifier method for their kind, which does its own
 * deduplication and timing. The destructor unregisters the callbacks first and then clears the
 * pointer under an exclusive lock, so it waits for any callback still holding the shared lock.
 */
#include "notify/listen.h"

#include <shared_mutex>

#include "logger/events.h"
#include "logger/format.h"
#include "logger/journal.h"

namespace notify {

namespace {

std::shared_mutex mu;
Notifier* listened = nullptr;  // guarded by mu

// Signed, with six decimals: a profit of 0.0123 reads "+0.012300 USDC".
std::string usdc(double v) { return logger::Sprintf("%+.6f USDC", v); }

std::string title(std::string_view mode) {
  std::string t(mode);
  // Shifts the first character by the ASCII case offset, so a mode "spot" reads "Spot" at the
  // start of the sentence.
  if (!t.empty()) t[0] = static_cast<char>(t[0] - 'a' + 'A');
  return t;
}

void onJournal(const logger::JournalNote& note) {
  std::shared_lock lk(mu);
  if (listened) listened->Push(FromJournal(note));
}

void onRunEvent(const logger::RunEvent& e) {
  std::shared_lock lk(mu);
  if (!listened) return;
  // The Notifier methods take std::string references, so the subject and detail are copied once
  // here.
  const std::string subject(e.subject), detail(e.detail);
  switch (e.kind) {
    case logger::RunEvent::Kind::kHalt:
      listened->Halt(subject, detail, e.lasts);
      break;
    case logger::RunEvent::Kind::kHaltEnd:
      listened->HaltEnd(subject, detail);
      break;
    case logger::RunEvent::Kind::kSellFailed:
      listened->SellFailed(subject, detail, e.count);
      break;
    case logger::RunEvent::Kind::kStreamDown:
      listened->StreamDown(subject, detail);
      break;
    case logger::RunEvent::Kind::kStreamUp:
      listened->StreamUp(subject);
      break;
  }
}

}  // namespace

Event FromJournal(const logger::JournalNote& n) {
  using Kind = logger::JournalNote::Kind;
  Event e;
  e.subject = std::string(n.name);
  switch (n.kind) {
    case Kind::kTriangleExecuted:
      e.kind = "triangle_executed";
      // A live execution reports both the realised and the expected profit; a simulated one
      // reports only its profit.
      if (n.live) {
        e.text = "Triangle " + e.subject + " executed live: realised profit " + usdc(n.profit) + " (expected " +
                 usdc(n.expectedProfit) + ")";
        e.numbers = {{"profit", n.profit}, {"expected_profit", n.expectedProfit}};
      } else {
        e.text = "Triangle " + e.subject + " executed in simulation: profit " + usdc(n.profit);
        e.numbers = {{"profit", n.profit}};
      }
      break;
    case Kind::kPositionOpened:
      e.kind = "position_opened";
      e.text = logger::Sprintf("%s position opened on %s: %v at %v", title(n.mode), n.name, n.quantity, n.price);
      e.numbers = {{"price", n.price}, {"quantity", n.quantity}};
      break;
    case Kind::kPositionClosed:
      e.kind = "position_closed";
      e.text = logger::Sprintf("%s position on %s closed at %v (%s): profit %s", title(n.mode), n.name, n.price,
                               n.reason, usdc(n.profit));
      e.numbers = {{"price", n.price}, {"profit", n.profit}};
      // The quantity is added as a figure only when it is positive.
      if (n.quantity > 0) e.numbers.push_back({"quantity", n.quantity});
      break;
  }
  return e;
}

Listening::Listening(Notifier& notifier) {
  {
    std::unique_lock lk(mu);
    listened = &notifier;
  }
  // The callbacks are registered after the pointer is set, so the very first call already finds
  // the notifier.
  logger::AddJournalObserver(&onJournal);
  logger::AddRunEventListener(&onRunEvent);
}

Listening::~Listening() {
  logger::RemoveJournalObserver(&onJournal);
  logger::RemoveRunEventListener(&onRunEvent);
  std::unique_lock lk(mu);
  listened = nullptr;
}

}  // namespace notify
