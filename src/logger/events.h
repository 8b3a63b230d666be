#pragma once
// The run's notable events that are not journal records: a symbol or the whole account halted,
// a failed sell, a stream down and up again. The places where they happen announce them with
// one call; whoever wants to hear of them at once (the notifications) listens here, so that no
// low layer depends on a listener.
//
//   logger::AnnounceHalt(symbol, "outcome of order X unknown");   // where the halt happens
//   logger::AddRunEventListener(&onRunEvent);                       // the listener, at start
//
// Threads and locks: announcing takes no lock (utils::Observers); listeners are called on the
// announcing thread, must not block, and get views valid only during the call.
#include <chrono>
#include <string_view>

namespace logger {

struct RunEvent {
  enum class Kind {
    kHalt,        // trading stopped on subject: a symbol, or for the whole account a limit of the
                  // exchange ("orders", "requests", "all requests")
    kHaltEnd,     // a symbol's halt ended: what caused it is known or settled
    kSellFailed,  // a position's sell failed and is retried later
    kStreamDown,  // a stream connection dropped; no trades on its symbols until it is back
    kStreamUp,    // its symbols' prices are fresh again
  };
  Kind kind = Kind::kHalt;
  std::string_view subject;  // a symbol, or a stream ("stream 2 (150 symbols)")
  std::string_view detail;   // why, in words (an error text; never a secret)
  // kHalt: how long it lasts (0: until its cause is settled, then kHaltEnd); kSellFailed: failures
  // in a row.
  std::chrono::milliseconds lasts{0};
  int count = 0;
};

using RunEventListener = void (*)(const RunEvent&);
// Up to four listeners; false when four are listed already.
bool AddRunEventListener(RunEventListener listener);
void RemoveRunEventListener(RunEventListener listener);

void Announce(const RunEvent& event);
// One-line forms for the places where the events happen.
void AnnounceHalt(std::string_view subject, std::string_view why,
                  std::chrono::milliseconds lasts = std::chrono::milliseconds(0));
void AnnounceSellFailed(std::string_view symbol, std::string_view error, int failures);
void AnnounceHaltEnd(std::string_view symbol, std::string_view why);

}  // namespace logger
