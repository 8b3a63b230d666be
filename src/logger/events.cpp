/*
 * Keeps one namespace-wide utils::Observers holding up to four run-event listeners and forwards
 * each announced event to them. The Announce helpers only fill a RunEvent, with a zero duration or
 * count where the kind has none, so the views they pass need to live only through the call.
 */
#include "logger/events.h"

#include "base/observers.h"

namespace logger {
namespace {
utils::Observers<RunEventListener, 4> listeners;
}  // namespace

bool AddRunEventListener(RunEventListener listener) { return listeners.Add(listener); }
void RemoveRunEventListener(RunEventListener listener) { listeners.Remove(listener); }

void Announce(const RunEvent& event) { listeners.Call(event); }

void AnnounceHalt(std::string_view subject, std::string_view why, std::chrono::milliseconds lasts) {
  Announce({RunEvent::Kind::kHalt, subject, why, lasts, 0});
}

void AnnounceSellFailed(std::string_view symbol, std::string_view error, int failures) {
  Announce({RunEvent::Kind::kSellFailed, symbol, error, std::chrono::milliseconds(0), failures});
}

void AnnounceHaltEnd(std::string_view symbol, std::string_view why) {
  Announce({RunEvent::Kind::kHaltEnd, symbol, why, std::chrono::milliseconds(0), 0});
}

}  // namespace logger
