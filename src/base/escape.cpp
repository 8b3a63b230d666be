#include "base/escape.h"

namespace utils {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendHexByte(std::string& out, const char* prefix, unsigned char c) {
  out += prefix;
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

// The escape of a byte below 0x80 under the policy, or nullptr when it is kept as it is.
// A two-character short escape is returned as its text; the \u00xx and \xNN forms are
// written by the caller (marked by the empty text).
const char* asciiEscape(unsigned char c, Escaping policy) {
  const bool json = policy == Escaping::JSON || policy == Escaping::JSONForHTML;
  switch (c) {
    case '"': return policy == Escaping::Terminal ? nullptr : "\\\"";
    case '\\': return policy == Escaping::Terminal ? nullptr : "\\\\";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return policy == Escaping::Terminal ? nullptr : "\\n";
    case '\r': return "\\r";
    case '\t': return policy == Escaping::Terminal ? nullptr : "\\t";
    case '\a': return json ? "" : "\\a";
    case '\v': return json ? "" : "\\v";
    case '<': case '>': case '&': return policy == Escaping::JSONForHTML ? "" : nullptr;
    case 0x7f: return json ? nullptr : "";
    default: return c < 0x20 ? "" : nullptr;
  }
}

}  // namespace

size_t UTF8SequenceLength(std::string_view s, size_t i) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = at(i);
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;  // no overlong form
    if (c == 0xED) hi = 0x9F;  // no surrogate
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;  // no overlong form
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (at(i + 1) < lo || at(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k)
    if ((at(i + k) & 0xC0) != 0x80) return 0;
  return n;
}

void AppendEscaped(std::string& out, std::string_view text, Escaping policy) {
  const bool json = policy == Escaping::JSON || policy == Escaping::JSONForHTML;
  size_t run = 0;  // start of the bytes not yet appended
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      const char* esc = asciiEscape(c, policy);
      if (esc == nullptr) {
        ++i;
        continue;
      }
      out.append(text.substr(run, i - run));
      if (*esc != '\0')
        out += esc;
      else
        appendHexByte(out, json ? "\\u00" : "\\x", c);
      run = ++i;
      continue;
    }
    size_t n = UTF8SequenceLength(text, i);
    if (n == 0) {  // a byte that is not valid UTF-8
      out.append(text.substr(run, i - run));
      if (json)
        out += "\\ufffd";
      else
        appendHexByte(out, "\\x", c);
      run = ++i;
      continue;
    }
    // U+0080..U+009F (C2 80..C2 9F) are control characters to a terminal.
    if (!json && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out.append(text.substr(run, i - run));
      appendHexByte(out, "\\u00", static_cast<unsigned char>(text[i + 1]));
      i += n;
      run = i;
      continue;
    }
    i += n;
  }
  out.append(text.substr(run));
}

std::string Escaped(std::string_view text, Escaping policy) {
  std::string out;
  out.reserve(text.size());
  AppendEscaped(out, text, policy);
  return out;
}

std::string Quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  AppendEscaped(out, text, Escaping::Quoted);
  out.push_back('"');
  return out;
}

}  // namespace utils
