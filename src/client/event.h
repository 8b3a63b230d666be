#pragma once
// Decoding of one book-ticker stream message.
#include <simdjson.h>

#include "client/stream.h"

namespace client {

// Decodes a message in place: data[0, len) must be followed by padding, so
// that capacity >= len + simdjson::SIMDJSON_PADDING. combined selects the
// {"stream":...,"data":{...}} form. The event's views point into the parser
// or the buffer and stay valid until either is reused. The fields u, s, b,
// B, a and A are required; b, B, a and A must be plain non-negative decimal
// texts (digits, one optional point), else the message is malformed
// (NUMBER_ERROR).
simdjson::error_code DecodeBookTickerEvent(simdjson::ondemand::parser& parser, const char* data, std::size_t len,
                                           std::size_t capacity, bool combined, BookTickerEvent& out);

}  // namespace client
