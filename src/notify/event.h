#pragma once
// A notification: what happened, in fields and in one sentence, and the payload each
// service expects for it (NOTIFY_FORMAT).
//
// Nothing here reads the configuration or knows a secret: an event carries only what it is
// given (symbols, figures, error texts of the run), and the payload adds the run's mode and
// whether it simulates. Pure functions; any thread.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace notify {

enum class Format { kJSON, kSlack, kDiscord, kTelegram };
// "json", "slack", "discord", "telegram" (exact); nullopt for anything else.
std::optional<Format> ParseFormat(std::string_view text);

struct Event {
  // started, stopped, triangle_executed, position_opened, position_closed, halt, halt_end,
  // stream_down, stream_up, sell_failed
  std::string kind;
  std::chrono::system_clock::time_point at = std::chrono::system_clock::now();
  std::string subject;  // the triangle, symbol, stream or limit; empty for start and stop
  std::string text;     // one sentence for a person
  // Figures in the order written: profit, expected_profit, price, quantity, seconds, failures.
  std::vector<std::pair<std::string, double>> numbers;
};

// What every payload says of the run.
struct RunLabel {
  std::string mode;  // TRADING_MODE
  bool simulation = true;
};

// The body POSTed for the event (application/json):
//   json      {"source":"velmora","event":..,"time":"<UTC>","mode":..,"simulation":..,
//              "subject":..,"text":..,<numbers>}
//   slack     {"text":"<line>"}
//   discord   {"content":"<line>"} (cut to Discord's 2000 characters)
//   telegram  {"chat_id":"<chatId>","text":"<line>"}
// where <line> is "Velmora (<mode>, simulation|LIVE): <text>".
std::string Payload(const Event& event, const RunLabel& run, Format format, std::string_view chatId);

// "Velmora (triangle, simulation): <text>".
std::string Line(const Event& event, const RunLabel& run);

}  // namespace notify
