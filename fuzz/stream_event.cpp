// The stream event decoder, on a buffer laid out as the stream reader lays it (the message
// followed by simdjson's padding), in both the raw and the combined form. A decoded event's
// texts lie inside the message or the parser's own string buffer.
#include <string>
#include <vector>

#include "check.h"
#include "client/event.h"

namespace {

size_t Touch(std::string_view s) {
  size_t sum = 0;
  for (char c : s) sum += static_cast<unsigned char>(c);
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static simdjson::ondemand::parser parser;
  std::vector<char> buffer(size + simdjson::SIMDJSON_PADDING, ' ');
  std::copy(data, data + size, buffer.begin());
  for (bool combined : {false, true}) {
    client::BookTickerEvent event;
    auto err = client::DecodeBookTickerEvent(parser, buffer.data(), size, buffer.size(), combined, event);
    if (err) continue;
    volatile size_t sum = Touch(event.Symbol) + Touch(event.BidPrice) + Touch(event.BidQty) +
                          Touch(event.AskPrice) + Touch(event.AskQty);
    (void)sum;
  }
  return 0;
}
