#pragma once
// The program-wide structured logger. Every event becomes one JSON line
//   {"level":..,"caller":..,<fields in order>,"time":..,"message":..}
// which writers take to their destinations (standard error before set-up;
// the rolling file and, in debug mode, the coloured console afterwards).
//
// Threads and locks: any thread may log at any time. An Event belongs to the thread that
// builds it. A Logger's writer pointer is guarded by one process-wide mutex, held only to copy
// or replace the pointer, never while a line is written; so several threads write at once, and
// every Writer must accept concurrent Write calls (each serialises its own output).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logger/format.h"
#include "logger/loss.h"
#include "base/result.h"

namespace logger {

enum class Level { Debug, Info, Warn, Error };

// A destination for finished JSON lines (each ends with '\n'). Write is called from many
// threads at once and must keep each line whole.
class Writer {
 public:
  virtual ~Writer() = default;
  // Returns the error of a failed write (the line is then lost).
  virtual utils::Error Write(std::string_view line) = 0;
  // Waits for the line being written, if any, and writes it out; every later line is
  // dropped. For ending the process at once without a line cut in half.
  virtual void Close() {}
  // Reports at once the lines this writer dropped and has not reported yet (at the end of
  // the run); most writers drop none of their own.
  virtual void ReportLosses() {}
};

class Logger;

// An event being built: fields are appended in call order, then Msg() or Send() writes it.
class Event {
 public:
  Event(Logger* logger, Level level);
  Event(Event&&) noexcept;
  Event& operator=(Event&&) = delete;
  ~Event();

  Event& Caller(const std::source_location& loc);
  Event& Str(std::string_view key, std::string_view value);
  Event& Strs(std::string_view key, const std::vector<std::string>& values);
  Event& Int(std::string_view key, int64_t value);
  Event& Float(std::string_view key, double value);
  Event& Bool(std::string_view key, bool value);
  Event& Time(std::string_view key, std::chrono::system_clock::time_point value);
  // An object of text fields, in the given order: {"k":"v",...}.
  using TextFields = std::vector<std::pair<std::string, std::string>>;
  Event& Texts(std::string_view key, const TextFields& fields);
  // An array of such objects.
  Event& TextsList(std::string_view key, const std::vector<TextFields>& items);
  // Adds "error" with the error's text; no field when there is no error.
  Event& Err(const utils::Error& err);

  // Writes the event with this message ("message" is left out when empty).
  void Msg(std::string_view message);
  void Send() { Msg({}); }

 private:
  Logger* logger_;
  Level level_;
  std::string buf_;  // the JSON line built so far, without "time" and "message"
  std::string error_;  // the text of Err, kept for a warning or error of the program-wide logger
  bool done_ = false;
};

class Logger {
 public:
  explicit Logger(std::shared_ptr<Writer> writer);

  Event Debug() { return Event(this, Level::Debug); }
  Event Info() { return Event(this, Level::Info); }
  Event Warn() { return Event(this, Level::Warn); }
  Event Error() { return Event(this, Level::Error); }

  // Replaces where lines go (used once by the logging set-up).
  void SetWriter(std::shared_ptr<Writer> writer);

  // The time hook: where the "time" of each event comes from (the system clock when none
  // is set). The replay sets the recording's clock here. Set before any event is logged
  // through this logger and not changed afterwards (read without a lock).
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  void SetClock(Clock clock) { clock_ = std::move(clock); }
  std::chrono::system_clock::time_point Now() const {
    return clock_ ? clock_() : std::chrono::system_clock::now();
  }
  // Writes a finished line. A line that cannot be written is lost whole and reported on
  // standard error, at most once a second with the number of lines lost (LossReport).
  void WriteLine(std::string_view line);
  // Closes the writer (see Writer::Close): later events are dropped.
  void Close();
  // Reports at once the lost lines not reported yet (at the end of the run), the writer's
  // own included.
  void ReportLosses();

 private:
  std::shared_ptr<Writer> writer_;
  Clock clock_;
  LossReport losses_;
};

// The program-wide logger: writes JSON lines to standard error until set up.
Logger& Log();

namespace detail {
void LogFmt(Level level, const std::source_location& loc, std::string_view format,
            std::initializer_list<FmtArg> args);
}

// The logging operations; each records its caller.
//   logger::InfoFmt("OrderBook filled with %d symbols.", n);
#define VELMORA_LOG_OP(Name, Lvl)                                                          \
  template <class... A>                                                                    \
  struct Name {                                                                            \
    Name(std::string_view format, const A&... args,                                        \
         const std::source_location& loc = std::source_location::current()) {              \
      detail::LogFmt(Lvl, loc, format, {FmtArg(args)...});                                 \
    }                                                                                      \
  };                                                                                       \
  template <class... A>                                                                    \
  Name(std::string_view, const A&...) -> Name<A...>;
VELMORA_LOG_OP(DebugFmt, Level::Debug)
VELMORA_LOG_OP(InfoFmt, Level::Info)
VELMORA_LOG_OP(WarningFmt, Level::Warn)
VELMORA_LOG_OP(ErrorFmt, Level::Error)
#undef VELMORA_LOG_OP

void Info(std::string_view message, const std::source_location& loc = std::source_location::current());

// The latest warning and the latest error of the program-wide logger (Log()), for the status
// page: their time and their text (the message and the error, colour sequences removed). A
// zero time: none yet. Any thread; a mutex of their own guards them, taken once per warning or
// error logged.
struct Notable {
  std::chrono::system_clock::time_point at{};
  std::string text;
};
Notable LastWarning();
Notable LastError();
// Error level, no message; the error's text in "error" (nothing added for no error).
void Error(const utils::Error& err, const std::source_location& loc = std::source_location::current());

}  // namespace logger
