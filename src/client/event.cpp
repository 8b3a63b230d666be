/*
 * Decodes one book-ticker stream message in place, using simdjson On Demand over the caller's
 * padded buffer. DecodeBookTickerEvent opens the document and takes either the root object or, in
 * the combined form, the object under "data". It hands that object to decodeEvent, which points
 * the event's views at its fields and tracks which required keys it has seen. A decode that
 * succeeds is still refused when any text follows the document.
 */
#include "client/event.h"

#include "base/parse.h"

namespace client {

namespace od = simdjson::ondemand;
using simdjson::error_code;

namespace {

// Walks the object once, in the message's own field order. Each required key sets its own bit (u
// 1, s 2, b 4, B 8, a 16, A 32), so a message with all six ends with seen == 63. For example, a
// message without "A" ends with 31 and answers NO_SUCH_FIELD. Unknown keys are skipped, and any
// simdjson error ends the walk at once.
error_code decodeEvent(od::object obj, BookTickerEvent& out) {
  unsigned seen = 0;
  for (auto fr : obj) {
    od::field f;
    if (auto e = std::move(fr).get(f)) return e;
    od::raw_json_string key = f.key();
    std::string_view* target = nullptr;
    unsigned bit = 0;
    if (key.is_equal("u")) {
      if (auto e = f.value().get_int64().get(out.UpdateID)) return e;
      seen |= 1;
      continue;
    }
    if (key.is_equal("s")) target = &out.Symbol, bit = 2;
    else if (key.is_equal("b")) target = &out.BidPrice, bit = 4;
    else if (key.is_equal("B")) target = &out.BidQty, bit = 8;
    else if (key.is_equal("a")) target = &out.AskPrice, bit = 16;
    else if (key.is_equal("A")) target = &out.AskQty, bit = 32;
    if (!target) continue;
    if (auto e = f.value().get_string().get(*target)) return e;
    // Prices and quantities only as the exchange writes them: "1e5" or "-1" is malformed.
    if (bit != 2 && !utils::IsPlainDecimal(*target)) return simdjson::NUMBER_ERROR;
    seen |= bit;
  }
  return seen == 63 ? simdjson::SUCCESS : simdjson::NO_SUCH_FIELD;
}

}  // namespace

error_code DecodeBookTickerEvent(od::parser& parser, const char* data, std::size_t len, std::size_t capacity,
                                 bool combined, BookTickerEvent& out) {
  od::document doc;
  if (auto e = parser.iterate(data, len, capacity).get(doc)) return e;
  od::object root;
  if (auto e = doc.get_object().get(root)) return e;
  error_code result = simdjson::SUCCESS;
  if (!combined) {
    result = decodeEvent(root, out);
  } else {
    bool found = false;
    // In the combined form, "stream" and any other key are skipped and only "data" is decoded. A
    // root without it answers NO_SUCH_FIELD.
    for (auto fr : root) {
      od::field f;
      if (auto e = std::move(fr).get(f)) return e;
      if (!f.key().is_equal("data")) continue;
      od::object data;
      if (auto e = f.value().get_object().get(data)) return e;
      if (auto e = decodeEvent(data, out)) return e;
      found = true;
    }
    if (!found) result = simdjson::NO_SUCH_FIELD;
  }
  // One JSON document per message: text after it makes the message malformed.
  // (current_location() answers OUT_OF_BOUNDS once the whole text has been read.)
  if (result == simdjson::SUCCESS && !doc.current_location().error()) return simdjson::TRAILING_CONTENT;
  return result;
}

}  // namespace client
