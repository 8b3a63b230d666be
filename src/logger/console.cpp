// Console lines: the JSON line read back and shown with colours.
#include "logger/console.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <vector>

#include "base/escape.h"
#include "base/text.h"
#include "logger/colors.h"
#include "logger/writers.h"

namespace logger {

namespace {

// One key/value pair of a log line. String values are decoded into text; other values keep their
// JSON text in raw as a view into the line, so a Field is usable only while that line lives.
struct Field {
  std::string key;
  bool isString = false;
  std::string text;     // decoded text of a string value
  std::string_view raw;  // JSON text of any other value
};

// A reader for the flat JSON objects the logger writes.
class LineReader {
 public:
  // Holds only a view, so the text must outlive the reader and every Field read from it.
  explicit LineReader(std::string_view s) : s_(s) {}

  // Appends the pairs of one flat object in their order and returns false on any syntax error,
  // leaving fields partly filled. Nested arrays and objects are skipped and kept as raw text; text
  // after the closing brace is not looked at.
  bool readObject(std::vector<Field>& fields) {
    skipSpace();
    if (!eat('{')) return false;
    skipSpace();
    if (eat('}')) return true;
    while (true) {
      Field f;
      skipSpace();
      if (!readString(f.key)) return false;
      skipSpace();
      if (!eat(':')) return false;
      skipSpace();
      // Only string values are decoded; numbers, booleans, null and nested values keep their text.
      if (peek() == '"') {
        f.isString = true;
        if (!readString(f.text)) return false;
      } else {
        size_t start = pos_;
        if (!skipValue()) return false;
        f.raw = s_.substr(start, pos_ - start);
      }
      fields.push_back(std::move(f));
      skipSpace();
      if (eat(',')) continue;
      return eat('}');
    }
  }

 private:
  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  bool eat(char c) {
    // peek returns '\0' past the end, so the size check keeps eat('\0') from succeeding there.
    if (peek() != c || pos_ >= s_.size()) return false;
    ++pos_;
    return true;
  }
  void skipSpace() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }

  // Encodes a code point as one to four UTF-8 bytes; e.g. U+00E9 gives 0xC3 0xA9 (0xC0|3,
  // 0x80|0x29).
  static void appendUTF8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // Needs exactly four hex digits of either case; any other character fails the whole string read.
  bool readHex4(uint32_t& v) {
    if (pos_ + 4 > s_.size()) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= static_cast<uint32_t>(c - 'A' + 10);
      else
        return false;
    }
    return true;
  }

  bool readString(std::string& out) {
    if (!eat('"')) return false;
    while (pos_ < s_.size()) {
      char c = s_[pos_++];
      if (c == '"') return true;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (pos_ >= s_.size()) return false;
      char e = s_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          uint32_t cp = 0;
          if (!readHex4(cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00 && s_.substr(pos_, 2) == "\\u") {
            size_t save = pos_;
            pos_ += 2;
            uint32_t lo = 0;
            if (readHex4(lo) && lo >= 0xDC00 && lo < 0xE000)
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            else
              pos_ = save;
          }
          appendUTF8(out, cp);
          break;
        }
        // Any escape letter outside the JSON set fails the read.
        default: return false;
      }
    }
    // The input ended before the closing quote.
    return false;
  }

  // Advances past one value without building it: strings through readString, arrays and objects by
  // recursion, and anything else as a non-empty run of characters, so true, 12.5 or any bare token
  // is accepted.
  bool skipValue() {
    char c = peek();
    if (c == '"') {
      std::string ignored;
      return readString(ignored);
    }
    if (c == '[' || c == '{') {
      char close = c == '[' ? ']' : '}';
      ++pos_;
      skipSpace();
      if (eat(close)) return true;
      while (true) {
        skipSpace();
        if (close == '}') {
          std::string key;
          if (!readString(key)) return false;
          skipSpace();
          if (!eat(':')) return false;
          skipSpace();
        }
        if (!skipValue()) return false;
        skipSpace();
        if (eat(',')) continue;
        return eat(close);
      }
    }
    size_t start = pos_;
    while (pos_ < s_.size()) {
      char d = s_[pos_];
      // A bare token ends at a comma, a closing bracket or brace, or whitespace.
      if (d == ',' || d == '}' || d == ']' || d == ' ' || d == '\n' || d == '\r' || d == '\t') break;
      ++pos_;
    }
    return pos_ > start;
  }

  std::string_view s_;
  size_t pos_ = 0;
};

// Closes with kReset, a full reset, unlike Colored; with noColor the text comes back alone.
std::string colorize(std::string_view text, std::string_view color, bool noColor) {
  if (noColor) return std::string(text);
  return utils::Wrap(color, text, kReset);
}

// True for any control, non-ASCII, space, backslash or double-quote byte, so such a field value is
// printed quoted: abc stays bare, a b does not.
bool needsQuote(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7e || c == ' ' || c == '\\' || c == '"') return true;
  return false;
}

// The bot's own colour sequences, the only escape sequences a console line may carry.
bool isOwnColour(std::string_view seq) {
  // Exact matches only; a sequence with other parameters counts as foreign.
  static constexpr std::string_view kOwn[] = {kReset, kBold, kDim, kNormalIntensity, kItalic, kItalicOff,
                                              kRed, kGreen, kYellow, kBlue, kCyan, kDefaultFg, kGreenBg,
                                              kYellowBg, kDefaultBg, kDarkGrey, kBrightYellow};
  for (std::string_view own : kOwn)
    if (seq == own) return true;
  return false;
}

// A message as the terminal may show it: the program's colour sequences pass, newline and tab
// stay, every other control character (an escape sequence read from a file or the network
// among them) is shown escaped.
std::string terminalText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t start = 0;
  // At each ESC the sequence must end in 'm' at most four bytes on and equal one of the program's
  // own sequences; then the text before it is escaped and the sequence copied raw. A foreign ESC
  // stays in the pending span and is escaped with it. Setting esc to m resumes the search after
  // the sequence.
  for (size_t esc = s.find('\x1b'); esc != std::string_view::npos; esc = s.find('\x1b', esc + 1)) {
    size_t m = s.find('m', esc);
    if (m == std::string_view::npos || m - esc > 4 || !isOwnColour(s.substr(esc, m + 1 - esc))) continue;
    utils::AppendEscaped(out, s.substr(start, esc - start), utils::Escaping::Terminal);
    out.append(s.substr(esc, m + 1 - esc));
    start = m + 1;
    esc = m;
  }
  utils::AppendEscaped(out, s.substr(start), utils::Escaping::Terminal);
  return out;
}

// RFC 3339 text shown as local "YYYY-MM-DD HH:MM:SS"; unchanged when it does not read.
std::string consoleTime(const std::string& t) {
  // %n must report 19 characters, so a short field such as a one-digit month makes the text come
  // back unchanged.
  int Y, M, D, h, m, sec;
  int used = 0;
  if (std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &Y, &M, &D, &h, &m, &sec, &used) != 6 || used != 19)
    return t;
  size_t i = 19;
  // A fraction needs at least one digit and is dropped from the shown time.
  if (i < t.size() && t[i] == '.') {
    ++i;
    size_t digits = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == digits) return t;
  }
  long offset = 0;
  // The time must end with Z or with a ±HH:MM offset that closes the string; anything else returns
  // the text as it was.
  if (i < t.size() && (t[i] == 'Z' || t[i] == 'z')) {
    ++i;
  } else if (i + 6 == t.size() && (t[i] == '+' || t[i] == '-') && t[i + 3] == ':') {
    int oh = 0, om = 0;
    if (std::sscanf(t.c_str() + i + 1, "%2d:%2d", &oh, &om) != 2) return t;
    // E.g. +02:00 gives 7200 seconds and -05:30 gives -19800.
    offset = (oh * 3600L + om * 60L) * (t[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return t;
  }
  if (i != t.size()) return t;
  std::tm tm{};
  tm.tm_year = Y - 1900;
  tm.tm_mon = M - 1;
  tm.tm_mday = D;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = sec;
  // timegm reads the fields as UTC; subtracting the offset gives the instant, so 12:00+02:00
  // becomes 10:00 UTC before localtime_r turns it into local time.
  std::time_t secs = timegm(&tm) - offset;
  std::tm local{};
  localtime_r(&secs, &local);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return buf;
}

// Only an absolute caller is shortened, lexically against cwd: with cwd /a/b, /a/b/x.cpp shows as
// x.cpp and /a/c.cpp as ../c.cpp; an empty result keeps the original.
std::string relativeCaller(const std::string& caller, std::string_view cwd) {
  if (cwd.empty()) return caller;
  std::filesystem::path target(caller);
  if (!target.is_absolute()) return caller;
  auto rel = target.lexically_relative(std::filesystem::path(cwd));
  if (rel.empty()) return caller;
  return rel.string();
}

}  // namespace

std::string OutputLevelColor(std::string_view level, std::string_view text) {
  // Unknown levels, the empty one among them, get no colour.
  const std::string lv = utils::Upper(level);
  // The level's colour and its "off" sequence, then a full reset.
  auto wrap = [&](std::string_view on, std::string_view off) { return utils::Wrap(on, text, off).append(kReset); };
  if (lv == "DEBUG") return wrap(kDim, kNormalIntensity);
  if (lv == "INFO") return wrap(kBlue, kDefaultFg);
  if (lv == "WARN") return wrap(kYellow, kDefaultFg);
  if (lv == "ERROR") return wrap(kRed, kDefaultFg);
  return std::string(text);
}

utils::Result<std::string> FormatConsoleLine(std::string_view jsonLine, bool noColor, std::string_view cwd) {
  std::vector<Field> fields;
  LineReader reader(jsonLine);
  // A line that does not decode yields an error and no console text.
  if (!reader.readObject(fields)) return utils::Fail<std::string>("cannot decode event");

  std::string level, message, time, caller;
  bool hasTime = false, hasCaller = false;
  std::vector<const Field*> rest;
  // Known keys are taken out, a repeated one keeping its last value; the rest are kept as pointers
  // into fields, which must not grow after this.
  for (const auto& f : fields) {
    auto value = [&] { return f.isString ? f.text : std::string(f.raw); };
    if (f.key == "level")
      level = value();
    else if (f.key == "message")
      message = value();
    else if (f.key == "time")
      time = value(), hasTime = true;
    else if (f.key == "caller")
      caller = value(), hasCaller = true;
    else
      rest.push_back(&f);
  }
  // The error field comes first, the others by key; the stable sort keeps repeated keys in line
  // order, so keys b, error, a print as error, a, b.
  std::stable_sort(rest.begin(), rest.end(), [](const Field* a, const Field* b) {
    bool ae = a->key == "error", be = b->key == "error";
    if (ae != be) return ae;
    return a->key < b->key;
  });

  std::string line;
  // Empty pieces are dropped, so absent parts leave no double spaces.
  auto part = [&line](const std::string& p) {
    if (p.empty()) return;
    if (!line.empty()) line.push_back(' ');
    line += p;
  };
  if (hasTime) part(colorize(consoleTime(time), kDarkGrey, noColor));
  // The level tag is always present: a line without a level shows "[]".
  part(OutputLevelColor(level, "[" + utils::Upper(level) + "]"));
  if (hasCaller && !caller.empty())
    part(colorize(relativeCaller(caller, cwd), kBold, noColor) + colorize(" >", kCyan, noColor));
  if (!message.empty()) {
    // Control characters from the message are escaped first, so only the bold added here and the
    // program's own colours reach the terminal raw.
    message = terminalText(message);
    // The comparison is case-sensitive, so only a lower-case debug level leaves the message
    // unbolded.
    part(level == "debug" ? message : colorize(message, kBold, noColor));
  }

  std::string fieldText;
  for (const Field* f : rest) {
    if (!fieldText.empty()) fieldText.push_back(' ');
    fieldText += colorize(f->key + "=", kCyan, noColor);
    // String values are quoted only when needsQuote says so; other values print as their JSON
    // text.
    std::string value = f->isString ? (needsQuote(f->text) ? utils::Quoted(f->text) : f->text) : std::string(f->raw);
    // With colours on, the error value is printed red and bold, then reset.
    if (f->key == "error" && !noColor)
      fieldText.append(kRed).append(kBold).append(value).append(kReset).append(kReset);
    else
      fieldText += value;
  }
  part(fieldText);
  line.push_back('\n');
  return utils::Ok(std::move(line));
}

// The working directory is read on each write; if getcwd fails, cwd stays empty and callers are
// shown as logged. A line that does not decode returns its error and nothing is written.
utils::Error ConsoleWriter::Write(std::string_view line) {
  std::string cwd;
  char buf[4096];
  if (::getcwd(buf, sizeof buf) != nullptr) cwd = buf;
  auto [text, err] = FormatConsoleLine(line, noColor_, cwd);
  if (err) return err;
  return out_->Write(text);
}

std::shared_ptr<Writer> NewConsoleWriter() {
  // NO_COLOR set to an empty string counts as unset.
  const char* nc = std::getenv("NO_COLOR");
  bool noColor = nc != nullptr && nc[0] != '\0';
  return std::make_shared<ConsoleWriter>(std::make_shared<FdWriter>(STDOUT_FILENO), noColor);
}

}  // namespace logger
