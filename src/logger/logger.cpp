// Events, the logger and the program-wide logging operations.
#include "logger/logger.h"

#include <unistd.h>

#include <charconv>
#include <mutex>

#include "logger/json.h"
#include "logger/writers.h"

namespace logger {

namespace {

std::string_view levelWord(Level level) {
  switch (level) {
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warn: return "warn";
    case Level::Error: return "error";
  }
  // Reached only for a value outside the four listed levels.
  return "";
}

void appendKey(std::string& buf, std::string_view key) {
  // Always starts with a comma, because the Event constructor has already written the "level"
  // field.
  buf.push_back(',');
  AppendJSONString(buf, key);
  buf.push_back(':');
}

// The latest warning and error (LastWarning, LastError), guarded by notableMutex.
std::mutex notableMutex;
Notable lastWarning, lastError;

// Removes raw colour sequences (ESC '[' digits and ';' up to 'm').
std::string withoutColours(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // For example, "\x1b[31mred" gives "red". An ESC '[' run not closed by 'm' is copied
    // unchanged.
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      size_t j = i + 2;
      while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == ';')) ++j;
      if (j < text.size() && text[j] == 'm') {
        i = j;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

void NoteNotable(bool error, std::chrono::system_clock::time_point at, std::string_view text) {
  // The colours are stripped before the lock is taken, so the lock covers only the assignment.
  Notable n{at, withoutColours(text)};
  std::lock_guard lock(notableMutex);
  (error ? lastError : lastWarning) = std::move(n);
}

// Guards the writer pointers of all loggers; writers serialise their own output.
std::mutex& writerMutex() {
  // One mutex for all loggers, built on first use.
  static std::mutex mu;
  return mu;
}

}  // namespace

Event::Event(Logger* logger, Level level) : logger_(logger), level_(level) {
  // Every event opens its JSON object with the level; Msg adds the time and message and closes it.
  buf_.reserve(256);
  buf_ += "{\"level\":\"";
  buf_ += levelWord(level);
  buf_ += '"';
}

Event::Event(Event&& other) noexcept
    : logger_(other.logger_),
      level_(other.level_),
      buf_(std::move(other.buf_)),
      error_(std::move(other.error_)),
      done_(other.done_) {
  // Marks the source as done, so a Msg on the moved-from event writes nothing.
  other.done_ = true;
}

// An event that never reached Msg() or Send() is dropped.
Event::~Event() = default;

Event& Event::Caller(const std::source_location& loc) {
  appendKey(buf_, "caller");
  AppendJSONString(buf_, loc.file_name());
  // AppendJSONString ended the value with its closing quote; replacing that quote with ':' lets
  // the line number join the same string, for example "main.cpp:42".
  buf_.back() = ':';  // reopen the string to add the line number
  char num[16];
  auto res = std::to_chars(num, num + sizeof num, loc.line());
  buf_.append(num, res.ptr);
  buf_.push_back('"');
  return *this;
}

Event& Event::Str(std::string_view key, std::string_view value) {
  appendKey(buf_, key);
  AppendJSONString(buf_, value);
  return *this;
}

// An empty list gives "[]".
Event& Event::Strs(std::string_view key, const std::vector<std::string>& values) {
  appendKey(buf_, key);
  buf_.push_back('[');
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) buf_.push_back(',');
    AppendJSONString(buf_, values[i]);
  }
  buf_.push_back(']');
  return *this;
}

namespace {

// Keeps the caller's order of pairs; duplicate names are written again, not merged.
void appendTextFields(std::string& out, const Event::TextFields& fields) {
  out.push_back('{');
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out.push_back(',');
    AppendJSONString(out, fields[i].first);
    out.push_back(':');
    AppendJSONString(out, fields[i].second);
  }
  out.push_back('}');
}

}  // namespace

Event& Event::Texts(std::string_view key, const TextFields& fields) {
  appendKey(buf_, key);
  appendTextFields(buf_, fields);
  return *this;
}

Event& Event::TextsList(std::string_view key, const std::vector<TextFields>& items) {
  appendKey(buf_, key);
  buf_.push_back('[');
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) buf_.push_back(',');
    appendTextFields(buf_, items[i]);
  }
  buf_.push_back(']');
  return *this;
}

Event& Event::Int(std::string_view key, int64_t value) {
  appendKey(buf_, key);
  char num[24];
  // 24 bytes are enough for any int64, including the 20 characters of the most negative value.
  auto res = std::to_chars(num, num + sizeof num, value);
  buf_.append(num, res.ptr);
  return *this;
}

Event& Event::Float(std::string_view key, double value) {
  appendKey(buf_, key);
  AppendJSONFloat(buf_, value);
  return *this;
}

Event& Event::Bool(std::string_view key, bool value) {
  appendKey(buf_, key);
  buf_ += value ? "true" : "false";
  return *this;
}

Event& Event::Time(std::string_view key, std::chrono::system_clock::time_point value) {
  appendKey(buf_, key);
  buf_.push_back('"');
  AppendRFC3339(buf_, value);
  buf_.push_back('"');
  return *this;
}

Event& Event::Err(const utils::Error& err) {
  // A no-error value adds nothing. At Warn or Error, the text is also kept so Msg can add it to
  // the notable text.
  if (err) {
    Str("error", err.Text());
    if (level_ >= Level::Warn) error_ = err.Text();
  }
  return *this;
}

void Event::Msg(std::string_view message) {
  // Only the first Msg writes a line; later calls, and calls on a moved-from event, return at
  // once.
  if (done_) return;
  done_ = true;
  appendKey(buf_, "time");
  buf_.push_back('"');
  // An event with no logger falls back to the system clock for its time.
  AppendRFC3339(buf_, logger_ != nullptr ? logger_->Now() : std::chrono::system_clock::now());
  buf_.push_back('"');
  if (!message.empty()) {
    appendKey(buf_, "message");
    AppendJSONString(buf_, message);
  }
  buf_ += "}\n";
  if (logger_ != nullptr) logger_->WriteLine(buf_);
  // Only the program-wide logger records the latest warning or error. For example, the message
  // "order failed" with the error "timeout" gives "order failed: timeout"; an empty message gives
  // just "timeout".
  if (level_ >= Level::Warn && logger_ == &Log()) {
    std::string text(message);
    if (!error_.empty()) text += (text.empty() ? "" : ": ") + error_;
    NoteNotable(level_ == Level::Error, logger_->Now(), text);
  }
}

Logger::Logger(std::shared_ptr<Writer> writer) : writer_(std::move(writer)) {}

void Logger::SetWriter(std::shared_ptr<Writer> writer) {
  std::lock_guard lock(writerMutex());
  writer_ = std::move(writer);
}

// The writer pointer is copied under the lock and closed outside it, so a slow close does not hold
// writerMutex.
void Logger::Close() {
  std::shared_ptr<Writer> writer;
  {
    std::lock_guard lock(writerMutex());
    writer = writer_;
  }
  if (writer) writer->Close();
}

void Logger::ReportLosses() {
  // Flushes the counts of lost and written lines before the writer reports its own losses.
  losses_.Flush();
  std::shared_ptr<Writer> writer;
  {
    std::lock_guard lock(writerMutex());
    writer = writer_;
  }
  if (writer) writer->ReportLosses();
}

void Logger::WriteLine(std::string_view line) {
  std::shared_ptr<Writer> writer;
  {
    std::lock_guard lock(writerMutex());
    writer = writer_;
  }
  if (!writer) return;
  // Each failed write is counted in losses_ instead of being returned to the caller.
  if (auto err = writer->Write(line))
    losses_.Lost(err);
  else
    losses_.Written();
}

Logger& Log() {
  // Never destroyed, so that tasks still logging while the process exits find it.
  static Logger* log = new Logger(std::make_shared<FdWriter>(STDERR_FILENO));
  return *log;
}

namespace detail {
void LogFmt(Level level, const std::source_location& loc, std::string_view format,
            std::initializer_list<FmtArg> args) {
  // The event is built directly on Log() at the given level, with the caller's location and the
  // formatted text as its message.
  Event(&Log(), level).Caller(loc).Msg(SprintfArgs(format, args));
}
}  // namespace detail

void Info(std::string_view message, const std::source_location& loc) {
  Log().Info().Caller(loc).Msg(message);
}

void Error(const utils::Error& err, const std::source_location& loc) {
  // With no error, Err adds nothing, but the error-level line is still sent.
  Log().Error().Caller(loc).Err(err).Send();
}

Notable LastWarning() {
  // Returns a copy taken under the lock, so the caller never reads while NoteNotable writes.
  std::lock_guard lock(notableMutex);
  return lastWarning;
}

Notable LastError() {
  std::lock_guard lock(notableMutex);
  return lastError;
}

}  // namespace logger
