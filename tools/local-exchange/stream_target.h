#pragma once
// Which book-ticker streams a WebSocket request target asks for (no I/O).
#include <string>
#include <string_view>
#include <vector>

namespace localx {

// Stream names and wrapping from a WebSocket target: /ws/<a>[/<b>...] sends
// raw events, /stream?streams=<a>/<b> wraps them. Names are appended to *names
// as written (empty ones skipped). False for other paths.
bool ParseStreamTarget(std::string_view target, std::vector<std::string>* names, bool* combined);

}  // namespace localx
