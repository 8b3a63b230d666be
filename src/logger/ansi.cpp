// Colour-sequence stripping for the log files.
#include "logger/ansi.h"

namespace logger {

namespace {

// Length of a colour sequence starting at i ("\u001b" then [0-9[]+ then 'm'), or 0.
size_t sequenceAt(std::string_view s, size_t i) {
  constexpr std::string_view kEsc = "\\u001b";
  if (s.compare(i, kEsc.size(), kEsc) != 0) return 0;
  size_t j = i + kEsc.size();
  size_t body = j;
  while (j < s.size() && (s[j] == '[' || (s[j] >= '0' && s[j] <= '9'))) ++j;
  if (j == body || j >= s.size() || s[j] != 'm') return 0;
  return j + 1 - i;
}

}  // namespace

std::string StripANSI(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  size_t i = 0;
  while (i < line.size()) {
    size_t bs = line.find('\\', i);
    if (bs == std::string_view::npos) {
      out.append(line.substr(i));
      break;
    }
    out.append(line.substr(i, bs - i));
    if (size_t len = sequenceAt(line, bs)) {
      i = bs + len;
      continue;
    }
    // Any other escape: keep the backslash and the character it escapes.
    size_t keep = bs + 1 < line.size() ? 2 : 1;
    out.append(line.substr(bs, keep));
    i = bs + keep;
  }
  return out;
}

utils::Result<size_t> ANSIStripper::WriteCount(std::string_view line) {
  utils::Error err;
  if (line.find("\\u001b") == std::string_view::npos)
    err = writer_->Write(line);
  else
    err = writer_->Write(StripANSI(line));
  if (err) return {0, err};
  return {line.size(), {}};
}

}  // namespace logger
