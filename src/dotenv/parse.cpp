// Parsing of .env text (syntax in dotenv.h).
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "dotenv/dotenv.h"

namespace dotenv {
namespace {

// Only space and tab count as blanks; a '\r' is removed only at the end of a line, in Parse.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsKeyStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
// Digits and '.' are allowed after the first character only: "A.1" is a key, "1A" is not.
bool IsKeyChar(char c) { return IsKeyStart(c) || (c >= '0' && c <= '9') || c == '.'; }

bool IsKey(std::string_view s) {
  if (s.empty() || !IsKeyStart(s[0])) return false;
  for (char c : s) {
    if (!IsKeyChar(c)) return false;
  }
  return true;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Values defined so far in the file; references fall back to the environment. Counts the
// bytes that references have added against kMaxExpansion.
class Scope {
 public:
  // False when n more bytes would pass the file's expansion budget.
  bool Spend(size_t n) {
    // The check subtracts rather than adds, so it cannot overflow: expanded_ never exceeds
    // kMaxExpansion. For example, with 1,048,000 bytes spent, 576 remain, so a 600-byte value
    // fails.
    if (n > kMaxExpansion - expanded_) return false;
    expanded_ += n;
    return true;
  }
  void Set(const std::string& key, const std::string& value) { values_[key] = value; }
  std::string Lookup(const std::string& name) const {
    // File values take precedence over the environment. A reference therefore sees the file's
    // value even for a name the environment already holds, although Load leaves the environment's
    // value in place for that key.
    if (auto it = values_.find(name); it != values_.end()) return it->second;
    if (const char* env = std::getenv(name.c_str())) return env;
    // An unknown name expands to nothing and uses none of the budget.
    return "";
  }

 private:
  std::unordered_map<std::string, std::string> values_;
  size_t expanded_ = 0;
};

// Expands a "${NAME}" starting at s[i] (s[i] == '$', s[i+1] == '{'). Appends the value to out
// and returns the index just past '}', or nullopt with the problem in *problem.
std::optional<size_t> ExpandReference(std::string_view s, size_t i, Scope& scope, std::string& out,
                                      const char** problem) {
  // The first '}' ends the reference, so nesting is not possible: "${A${B}}" gives the name
  // "A${B", which IsKey rejects.
  size_t close = s.find('}', i + 2);
  if (close == std::string_view::npos) {
    *problem = "unterminated ${...} reference";
    return std::nullopt;
  }
  std::string_view name = s.substr(i + 2, close - (i + 2));
  if (!IsKey(name)) {
    *problem = "invalid name in ${...} reference";
    return std::nullopt;
  }
  std::string value = scope.Lookup(std::string(name));
  // Only bytes produced by references count against the budget; literal text does not. The whole
  // value is charged each time it is referenced.
  if (!scope.Spend(value.size())) {
    *problem = "too much ${...} expansion";
    return std::nullopt;
  }
  out += value;
  return close + 1;
}

// Expands references in an unquoted value.
bool ExpandUnquoted(std::string_view s, Scope& scope, std::string& out, const char** problem) {
  for (size_t i = 0; i < s.size();) {
    // A '$' followed by anything other than '{', or at the end of the value, is copied literally.
    if (s[i] == '$' && i + 1 < s.size() && s[i + 1] == '{') {
      auto next = ExpandReference(s, i, scope, out, problem);
      if (!next) return false;
      i = *next;
    } else {
      out += s[i++];
    }
  }
  return true;
}

// Parses a double-quoted value starting just after the opening quote. Returns the index just
// past the closing quote.
std::optional<size_t> ParseDoubleQuoted(std::string_view s, size_t i, Scope& scope, std::string& out,
                                        const char** problem) {
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') return i + 1;
    // A backslash as the last character is copied as is; the loop then ends without finding a
    // closing quote and reports the value as unterminated.
    if (c == '\\' && i + 1 < s.size()) {
      char e = s[i + 1];
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'v': out += '\v'; break;
        case '\\': case '"': case '\'': case '$': out += e; break;
        // Unknown escapes keep both characters: "\d" stays "\d".
        default: out += c; out += e; break;
      }
      // Both characters are consumed, so an escaped quote does not end the value.
      i += 2;
      continue;
    }
    if (c == '$' && i + 1 < s.size() && s[i + 1] == '{') {
      auto next = ExpandReference(s, i, scope, out, problem);
      if (!next) return std::nullopt;
      i = *next;
      continue;
    }
    out += c;
    ++i;
  }
  *problem = "unterminated double-quoted value";
  return std::nullopt;
}

// Parses one non-blank, non-comment line. Returns false with *problem set when malformed.
bool ParseLine(std::string_view line, Scope& scope, std::string& key, std::string& value,
               const char** problem) {
  size_t i = 0;
  auto skipBlanks = [&] {
    while (i < line.size() && IsBlank(line[i])) ++i;
  };
  skipBlanks();
  constexpr std::string_view kExport = "export";
  // "export" is skipped only when a blank follows it, so in "export=1" the key is "export".
  if (line.substr(i, kExport.size()) == kExport && i + kExport.size() < line.size() &&
      IsBlank(line[i + kExport.size()])) {
    i += kExport.size();
    skipBlanks();
  }

  size_t keyStart = i;
  if (i >= line.size() || !IsKeyStart(line[i])) {
    *problem = i >= line.size() ? "missing key" : "invalid character in key";
    return false;
  }
  while (i < line.size() && IsKeyChar(line[i])) ++i;
  key.assign(line.substr(keyStart, i - keyStart));

  // Whether a blank follows the key decides the error message: "KEY VALUE" gets the
  // missing-separator message, while "KEY-X=1" gets the invalid-character message.
  bool blankAfterKey = i < line.size() && IsBlank(line[i]);
  skipBlanks();
  if (i >= line.size()) {
    *problem = "missing '=' or ':' after key";
    return false;
  }
  if (line[i] != '=' && line[i] != ':') {
    *problem = blankAfterKey ? "missing '=' or ':' after key" : "invalid character in key";
    return false;
  }
  ++i;
  size_t valueStart = i;
  skipBlanks();
  // This flag decides whether a leading '#' is a comment: "KEY= #c" gives an empty value, while
  // "KEY=#c" keeps "#c".
  bool blankBeforeValue = i > valueStart;

  value.clear();
  if (i < line.size() && (line[i] == '"' || line[i] == '\'')) {
    size_t end;
    if (line[i] == '\'') {
      // The next single quote ends the value; with no escapes, a single-quoted value cannot
      // contain one.
      size_t close = line.find('\'', i + 1);
      if (close == std::string_view::npos) {
        *problem = "unterminated single-quoted value";
        return false;
      }
      value.assign(line.substr(i + 1, close - i - 1));
      end = close + 1;
    } else {
      auto next = ParseDoubleQuoted(line, i + 1, scope, value, problem);
      if (!next) return false;
      end = *next;
    }
    // Only blanks or a '#' comment may follow the closing quote, so "\"a\" b" fails.
    std::string_view rest = TrimBlanks(line.substr(end));
    if (!rest.empty() && rest.front() != '#') {
      *problem = "unexpected character after quoted value";
      return false;
    }
    return true;
  }

  std::string_view raw = line.substr(i);
  if (blankBeforeValue && !raw.empty() && raw.front() == '#') return true;  // only a comment
  // The search starts at index 1 because a leading '#' was handled above. A '#' counts as a
  // comment only after a blank, so "a#b" is kept whole.
  for (size_t j = 1; j < raw.size(); ++j) {
    if (raw[j] == '#' && IsBlank(raw[j - 1])) {
      raw = raw.substr(0, j);
      break;
    }
  }
  // Blanks are trimmed after the comment is cut, so those before the '#' go too: "x  # c" gives
  // "x".
  return ExpandUnquoted(TrimBlanks(raw), scope, value, problem);
}

}  // namespace

utils::Result<Entries> Parse(std::string_view text) {
  // A byte-order mark is removed only at the very start of the text.
  constexpr std::string_view kBOM = "\xEF\xBB\xBF";
  if (text.substr(0, kBOM.size()) == kBOM) text.remove_prefix(kBOM.size());

  Entries entries;
  Scope scope;
  size_t lineNo = 0;
  while (!text.empty()) {
    ++lineNo;
    // A last line without a newline is still parsed. A trailing newline adds no empty line,
    // because the loop stops once the text is empty.
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    std::string_view trimmed = TrimBlanks(line);
    // Skipped lines are still counted, so error messages name the line as it appears in the file.
    if (trimmed.empty() || trimmed.front() == '#') continue;

    std::string key, value;
    // This default is the message used if ParseLine fails without setting a problem.
    const char* problem = "malformed line";
    if (!ParseLine(line, scope, key, value, &problem)) {
      return utils::Fail<Entries>("line " + std::to_string(lineNo) + ": " + problem);
    }
    // The value is stored before the next line is read, so later lines can reference it. A
    // reference on the same line to its own key sees the earlier definition or the environment
    // instead.
    scope.Set(key, value);
    entries.emplace_back(std::move(key), std::move(value));
  }
  return utils::Ok(std::move(entries));
}

}  // namespace dotenv
