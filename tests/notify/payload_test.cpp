// What a notification says: the payload of each format for one event, the sentence of each
// journal record, and the formats' names.
#include <gtest/gtest.h>
#include <simdjson.h>

#include "logger/journal.h"
#include "notify/event.h"
#include "notify/listen.h"

namespace {

// Builds the same executed-triangle event for each test. Its text holds double quotes, so every
// format must escape them in JSON. Its numbers are ordered profit then expected_profit, the order
// the JSON body lists them in.
notify::Event Executed() {
  notify::Event e;
  e.kind = "triangle_executed";
  e.at = std::chrono::system_clock::time_point(std::chrono::seconds(1725192005));  // 2024-09-01T12:00:05Z
  e.subject = "[BTCUSDC -> ETHBTC -> ETHUSDC]";
  e.text = "Triangle [BTCUSDC -> ETHBTC -> ETHUSDC] executed \"live\": realised profit +0.100000 USDC";
  e.numbers = {{"profit", 0.1}, {"expected_profit", 0.125}};
  return e;
}

// The chat formats all carry one line, "Velmora (mode, LIVE): " followed by the event text, with
// the mode taken from the RunLabel's first field; the JSON body shows the false second field as
// "simulation":false. Only the JSON format carries kind, time, subject and the numbers as fields
// of their own.
TEST(Payload, EachFormatAsItsServiceExpects) {
  const notify::RunLabel run{"triangle", false};
  // Inside this raw string, \" is a backslash and a quote, as the quote must appear inside a JSON
  // string; the same line is pasted unchanged into each chat body.
  const std::string line =
      R"(Velmora (triangle, LIVE): Triangle [BTCUSDC -> ETHBTC -> ETHUSDC] executed \"live\": realised profit +0.100000 USDC)";
  struct Case {
    notify::Format format;
    std::string body;
  };
  const Case cases[] = {
      {notify::Format::kJSON,
       R"({"source":"velmora","event":"triangle_executed","time":"2024-09-01T12:00:05Z","mode":"triangle",)"
       R"("simulation":false,"subject":"[BTCUSDC -> ETHBTC -> ETHUSDC]","text":"Triangle [BTCUSDC -> ETHBTC -> )"
       R"(ETHUSDC] executed \"live\": realised profit +0.100000 USDC","profit":0.1,"expected_profit":0.125})"},
      {notify::Format::kSlack, R"({"text":")" + line + R"("})"},
      {notify::Format::kDiscord, R"({"content":")" + line + R"("})"},
      {notify::Format::kTelegram, R"({"chat_id":"-100123","text":")" + line + R"("})"},
  };
  simdjson::dom::parser parser;
  for (const auto& c : cases) {
    // The last argument is a chat id; only the Telegram body shows it, as chat_id, and the other
    // formats leave it out.
    const std::string body = notify::Payload(Executed(), run, c.format, "-100123");
    EXPECT_EQ(body, c.body);
    simdjson::dom::element doc;
    // Besides matching exactly, each body must parse as JSON, so an escaping error shared by a
    // wrong expected string is still caught.
    EXPECT_EQ(parser.parse(body).get(doc), simdjson::SUCCESS) << body;
  }
}

TEST(Payload, DiscordIsCutToItsLimitOnACharacterBoundary) {
  notify::Event e = Executed();
  e.text.clear();
  for (int i = 0; i < 1500; ++i) e.text += "\xc3\xa9";  // é, two bytes each
  // 1500 copies of a two-byte character give 3000 bytes. The cut must leave at most 2000 bytes of
  // content, ending in "...", keep more than 1900, and not split a character.
  const std::string body = notify::Payload(e, {"grid", true}, notify::Format::kDiscord, "");
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  // simdjson rejects invalid UTF-8, so a cut between the two bytes of a character fails here,
  // before the length checks.
  ASSERT_EQ(parser.parse(body).get(doc), simdjson::SUCCESS) << "valid UTF-8 and JSON";
  // The sizes checked below are bytes of the decoded string, not characters.
  const std::string_view content = doc["content"];
  EXPECT_LE(content.size(), 2000u);
  EXPECT_GT(content.size(), 1900u);
  EXPECT_EQ(content.substr(content.size() - 3), "...");
}

TEST(Payload, FormatNames) {
  EXPECT_EQ(notify::ParseFormat("json"), notify::Format::kJSON);
  EXPECT_EQ(notify::ParseFormat("slack"), notify::Format::kSlack);
  EXPECT_EQ(notify::ParseFormat("discord"), notify::Format::kDiscord);
  EXPECT_EQ(notify::ParseFormat("telegram"), notify::Format::kTelegram);
  // Names match exactly, so wrong case, a trailing space, an unknown service and the empty string
  // all give an empty result.
  for (const char* bad : {"", "Slack", "teams", "json "}) EXPECT_FALSE(notify::ParseFormat(bad)) << bad;
}

TEST(Payload, JournalRecordsInWords) {
  using Kind = logger::JournalNote::Kind;
  const std::vector<logger::LiveLeg> legs = {{"BTCUSDC", "BUY", "0.00023", "65000", "14.95", "0.00000023", "BTC"}};
  // The fields are positional; as the cases show, kind, mode and subject come first, then price,
  // quantity, profit and the close reason. The mode's first letter is capitalised in position
  // texts, so "grid" gives "Grid".
  logger::JournalNote live{Kind::kTriangleExecuted, "triangle", "[BTCUSDC -> ETHBTC -> ETHUSDC]", 0, 0, 0.0125, {}};
  // legs points at the local vector, which must outlive every use of live.
  live.legs = &legs;
  live.live = true;
  // Only this note sets live and expectedProfit. Only its text says "live" with an "(expected
  // ...)" part and carries an expected_profit number; the simulated note says "in simulation"
  // instead.
  live.expectedProfit = 0.02;
  const logger::JournalNote simulated{Kind::kTriangleExecuted, "triangle", "[A -> B -> C]", 0, 0, 0.5, {}};
  const logger::JournalNote opened{Kind::kPositionOpened, "grid", "BTCUSDC", 63000, 0.00023, 0, {}};
  // Profit prints with a sign and six decimals, so -0.25 gives -0.250000. Price and quantity keep
  // their short form, as with 2650 and 0.00023.
  const logger::JournalNote closed{Kind::kPositionClosed, "normal", "ETHUSDC", 2650, 0, -0.25, "STOP_LOSS"};
  struct Case {
    const logger::JournalNote& note;
    std::string kind, subject, text;
    std::vector<std::string> numbers;
  };
  const Case cases[] = {
      {live, "triangle_executed", "[BTCUSDC -> ETHBTC -> ETHUSDC]",
       "Triangle [BTCUSDC -> ETHBTC -> ETHUSDC] executed live: realised profit +0.012500 USDC (expected +0.020000 USDC)",
       {"profit", "expected_profit"}},
      {simulated, "triangle_executed", "[A -> B -> C]", "Triangle [A -> B -> C] executed in simulation: profit +0.500000 USDC",
       {"profit"}},
      {opened, "position_opened", "BTCUSDC", "Grid position opened on BTCUSDC: 0.00023 at 63000", {"price", "quantity"}},
      {closed, "position_closed", "ETHUSDC", "Normal position on ETHUSDC closed at 2650 (STOP_LOSS): profit -0.250000 USDC",
       {"price", "profit"}},
  };
  for (const auto& c : cases) {
    const notify::Event e = notify::FromJournal(c.note);
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.subject, c.subject);
    EXPECT_EQ(e.text, c.text);
    std::vector<std::string> names;
    // Only the names and their order are compared; the values under them are not checked here.
    for (const auto& [name, value] : e.numbers) names.push_back(name);
    EXPECT_EQ(names, c.numbers) << c.text;
  }
}

}  // namespace
