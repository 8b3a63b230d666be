/*
 * Turns a notification event into readable one-line text and into the JSON request body for a
 * chosen chat service or a plain JSON receiver. ParseFormat maps a format name to a Format. Line
 * builds the text, naming the run's mode and whether it is a simulation. Payload picks the fields
 * for each format and escapes every string through the logger's JSON helpers.
 */
#include "notify/event.h"

#include "logger/json.h"

namespace notify {

namespace {

constexpr size_t kDiscordLimit = 2000;

// Cuts text to at most limit bytes without splitting a UTF-8 character.
std::string cut(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  // Three bytes are kept for "...", then end moves back over UTF-8 continuation bytes (10xxxxxx)
  // onto a lead byte; with limit 2000 the result is at most 2000 bytes.
  size_t end = limit - 3;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text + "...";
}

void field(std::string& out, std::string_view key, std::string_view value) {
  // A comma goes before every field except the first, which is written while out is still "{".
  if (out.size() > 1) out.push_back(',');
  logger::AppendJSONString(out, key);
  out.push_back(':');
  logger::AppendJSONString(out, value);
}

}  // namespace

std::optional<Format> ParseFormat(std::string_view text) {
  if (text == "json") return Format::kJSON;
  if (text == "slack") return Format::kSlack;
  if (text == "discord") return Format::kDiscord;
  if (text == "telegram") return Format::kTelegram;
  return std::nullopt;
}

std::string Line(const Event& event, const RunLabel& run) {
  // An empty mode reads "no mode", giving for example "Velmora (no mode, LIVE): ...".
  return "Velmora (" + (run.mode.empty() ? std::string("no mode") : run.mode) + ", " +
         (run.simulation ? "simulation" : "LIVE") + "): " + event.text;
}

std::string Payload(const Event& event, const RunLabel& run, Format format, std::string_view chatId) {
  std::string out = "{";
  switch (format) {
    case Format::kJSON: {
      field(out, "source", "velmora");
      field(out, "event", event.kind);
      std::string time;
      logger::AppendUTC(time, event.at);
      field(out, "time", time);
      field(out, "mode", run.mode);
      out += ",\"simulation\":";
      out += run.simulation ? "true" : "false";
      field(out, "subject", event.subject);
      field(out, "text", event.text);
      // Numbers follow the text fields as JSON numbers, in the order event.numbers yields them.
      for (const auto& [key, value] : event.numbers) {
        out.push_back(',');
        logger::AppendJSONString(out, key);
        out.push_back(':');
        logger::AppendJSONFloat(out, value);
      }
      break;
    }
    case Format::kSlack:
      field(out, "text", Line(event, run));
      break;
    case Format::kDiscord:
      field(out, "content", cut(Line(event, run), kDiscordLimit));
      break;
    case Format::kTelegram:
      field(out, "chat_id", chatId);
      field(out, "text", Line(event, run));
      break;
  }
  out.push_back('}');
  return out;
}

}  // namespace notify
