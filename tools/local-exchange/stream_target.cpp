/*
 * Splits a /ws/... or /stream?streams=... target into stream names and tells which form it was.
 */
#include "stream_target.h"

#include <algorithm>

#include "exchange.h"
#include "rest.h"

namespace localx {

bool ParseStreamTarget(std::string_view target, std::vector<std::string>* names, bool* combined) {
  auto split = [&](std::string_view list) {
    while (!list.empty()) {
      size_t slash = list.find('/');
      std::string_view n = list.substr(0, slash);
      if (!n.empty()) names->emplace_back(n);
      list = slash == std::string_view::npos ? std::string_view() : list.substr(slash + 1);
    }
  };
  if (target == "/ws" || target.substr(0, 4) == "/ws/") {
    *combined = false;
    // Drops the "/ws" prefix so split sees "/a/b" or nothing; the empty name before the leading
    // slash is skipped.
    split(target.substr(std::min<size_t>(3, target.size())));
    return true;
  }
  if (target == "/stream" || target.substr(0, 8) == "/stream?") {
    *combined = true;
    size_t q = target.find('?');
    if (q == std::string_view::npos) return true;
    Params params;
    ParseForm(target.substr(q + 1), &params);
    // Other query parameters are ignored, and a /stream target without streams is still known,
    // with no names.
    if (const std::string* s = FindParam(params, "streams")) split(*s);
    return true;
  }
  return false;
}

}  // namespace localx
