/*
 * Turns a metrics text into a Text map of families, so tests can read values back, and rejects any
 * text that breaks the format's rules. Parse splits the text at newlines and remembers the family
 * last opened by a # HELP or # TYPE line. Each sample line goes through ParseSample and is
 * accepted only under that family, and only once the family has a type. Names, label names and
 * values are checked by the small regex helpers, and a set of name-plus-labels keys catches
 * repeated series. On the first fault Parse stops, leaving out with whatever it filled so far;
 * Text::Value answers lookups by exact label set.
 */
#pragma once
// A strict reader of the Prometheus text exposition format (version 0.0.4), for the tests:
// every line is a # HELP, a # TYPE or a sample; every sample belongs to the family declared
// just before it (its # TYPE came first, its name is the family's); names and label names are
// valid; label values use only the format's escapes; values are floats, NaN or +/-Inf; no
// series appears twice; no family is declared twice; counters end in _total; the text ends
// with a newline. Parse returns the first fault found, or "".
#include <cmath>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace exposition {

struct Series {
  std::string name;
  std::map<std::string, std::string> labels;
  double value = 0;
};

struct Family {
  std::string name, help, type;
  std::vector<Series> samples;
};

struct Text {
  std::map<std::string, Family> families;
  // The value of the series with exactly these labels; NaN when absent.
  double Value(const std::string& name, const std::map<std::string, std::string>& labels = {}) const {
    auto it = families.find(name);
    if (it == families.end()) return std::nan("");
    // Label maps must be equal, so an empty map matches only an unlabelled series, and a series
    // with an extra label never matches.
    for (const auto& s : it->second.samples)
      if (s.labels == labels) return s.value;
    return std::nan("");
  }
};

inline bool ValidName(const std::string& s) { return std::regex_match(s, std::regex("[a-zA-Z_:][a-zA-Z0-9_:]*")); }
// Unlike metric names, label names may not hold colons, and names starting with a double
// underscore are rejected as reserved.
inline bool ValidLabelName(const std::string& s) {
  return std::regex_match(s, std::regex("[a-zA-Z_][a-zA-Z0-9_]*")) && s.rfind("__", 0) != 0;
}

inline bool ParseValue(const std::string& s, double& out) {
  if (s == "NaN") return out = std::nan(""), true;
  if (s == "+Inf") return out = INFINITY, true;
  if (s == "-Inf") return out = -INFINITY, true;
  if (!std::regex_match(s, std::regex(R"([-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?)"))) return false;
  out = std::stod(s);
  return true;
}

// Parses one sample line into s; "" or the fault.
inline std::string ParseSample(const std::string& line, Series& s) {
  // The metric name runs to the first '{' or space; for x{a="1"} 5 the name is x, and the label
  // block is read next.
  size_t i = 0;
  while (i < line.size() && line[i] != '{' && line[i] != ' ') ++i;
  s.name = line.substr(0, i);
  if (!ValidName(s.name)) return "invalid metric name: " + line;
  if (i < line.size() && line[i] == '{') {
    ++i;
    while (i < line.size() && line[i] != '}') {
      // The label name is everything before the next '='. The value's opening quote must follow
      // '=' directly, so spaces around '=' are rejected.
      size_t eq = line.find('=', i);
      if (eq == std::string::npos) return "label without value: " + line;
      std::string label = line.substr(i, eq - i);
      if (!ValidLabelName(label)) return "invalid label name '" + label + "': " + line;
      if (eq + 1 >= line.size() || line[eq + 1] != '"') return "unquoted label value: " + line;
      std::string value;
      size_t j = eq + 2;
      for (;; ++j) {
        if (j >= line.size()) return "unterminated label value: " + line;
        char c = line[j];
        if (c == '"') break;
        // Only a backslash, a double quote or n may follow a backslash; for example \t is an
        // invalid escape.
        if (c == '\\') {
          if (j + 1 >= line.size()) return "dangling escape: " + line;
          char e = line[++j];
          if (e == '\\') value += '\\';
          else if (e == '"') value += '"';
          else if (e == 'n') value += '\n';
          else return "invalid escape: " + line;
        } else if (c == '\n') {
          return "raw newline in label value";
        } else {
          value += c;
        }
      }
      // A name given twice, as in {a="1",a="2"}, fails: emplace keeps the first value and reports
      // that nothing was inserted.
      if (!s.labels.emplace(label, value).second) return "label repeated: " + line;
      i = j + 1;
      // A value must be followed by ',' or '}'. A comma directly before '}' also ends the loop, so
      // {a="1",} is accepted.
      if (i < line.size() && line[i] == ',') ++i;
      else if (i < line.size() && line[i] != '}') return "expected , or }: " + line;
    }
    if (i >= line.size()) return "unterminated label set: " + line;
    ++i;  // '}'
  }
  // Exactly one space must come before the value. With two, rest starts with a space, the value
  // comes out empty and ParseValue rejects it.
  if (i >= line.size() || line[i] != ' ') return "expected a space before the value: " + line;
  std::string rest = line.substr(i + 1);
  std::string value = rest, timestamp;
  // A second field must be an integer timestamp, which may be negative; it is checked but not
  // kept. With a third field the timestamp text contains a space and fails.
  if (auto sp = rest.find(' '); sp != std::string::npos) {
    value = rest.substr(0, sp);
    timestamp = rest.substr(sp + 1);
    if (!std::regex_match(timestamp, std::regex("-?[0-9]+"))) return "invalid timestamp: " + line;
  }
  if (!ParseValue(value, s.value)) return "invalid value: " + line;
  return "";
}

inline std::string Parse(const std::string& text, Text& out) {
  if (text.empty()) return "empty exposition";
  // Since the text ends with a newline, the find below always succeeds, so end is never npos.
  if (text.back() != '\n') return "the text does not end with a newline";
  std::set<std::string> series;
  std::string current;  // the family whose samples may follow
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    start = end + 1;
    // Two newlines in a row give an empty line, which fails.
    if (line.empty()) return "empty line";
    if (line[0] == '#') {
      std::smatch m;
      if (std::regex_match(line, m, std::regex("# HELP ([^ ]+) (.*)"))) {
        const std::string name = m[1];
        if (!ValidName(name)) return "invalid name in HELP: " + line;
        // operator[] creates the family on its first mention, before the checks below, so a failed
        // text can leave half-filled families in out.
        Family& f = out.families[name];
        if (!f.help.empty() || !f.samples.empty()) return "HELP repeated or after samples: " + line;
        // HELP and TYPE may come in either order but must be adjacent. A HELP for a family whose
        // TYPE appeared earlier, with other lines in between, counts as a second declaration.
        if (!f.type.empty() && current != name) return "family declared twice: " + line;
        f.name = name;
        f.help = m[2];
        if (f.help.empty()) return "empty HELP: " + line;
        for (size_t k = 0; k < f.help.size(); ++k) {
          if (f.help[k] != '\\') continue;
          if (k + 1 >= f.help.size() || (f.help[k + 1] != '\\' && f.help[k + 1] != 'n'))
            return "invalid escape in HELP: " + line;
          ++k;  // the escaped character
        }
        current = name;
        continue;
      }
      if (std::regex_match(line, m, std::regex("# TYPE ([^ ]+) ([a-z]+)"))) {
        const std::string name = m[1], type = m[2];
        if (!ValidName(name)) return "invalid name in TYPE: " + line;
        if (type != "counter" && type != "gauge" && type != "histogram" && type != "summary" && type != "untyped")
          return "unknown type: " + line;
        Family& f = out.families[name];
        if (!f.type.empty()) return "TYPE repeated: " + line;
        if (!f.help.empty() && current != name) return "TYPE away from its HELP: " + line;
        if (!f.samples.empty()) return "TYPE after samples: " + line;
        // The length check must come first: with a shorter name, size()-6 wraps around and compare
        // would throw out_of_range.
        if (type == "counter" && name.size() < 6) return "counter name too short: " + name;
        if (type == "counter" && name.compare(name.size() - 6, 6, "_total") != 0)
          return "counter without _total: " + name;
        f.name = name;
        f.type = type;
        current = name;
        continue;
      }
      return "unexpected comment: " + line;
    }
    Series s;
    if (auto err = ParseSample(line, s); !err.empty()) return err;
    // A HELP alone sets current but no type, so samples after it with no TYPE are rejected here.
    if (s.name != current || out.families[current].type.empty())
      return "sample outside its declared family: " + line;
    std::string key = s.name;
    // The key joins the name and labels with a control character as separator. Labels come sorted
    // from the std::map, so {b="2",a="1"} and {a="1",b="2"} give the same key, and the second one
    // counts as a duplicate.
    for (const auto& [k, v] : s.labels) key += "\x1f" + k + "=" + v;
    if (!series.insert(key).second) return "duplicate series: " + line;
    out.families[current].samples.push_back(std::move(s));
  }
  // Families are checked in name order, so when several are incomplete, the fault reported is for
  // the alphabetically first one, not the first in the text.
  for (const auto& [name, f] : out.families) {
    if (f.type.empty()) return "family without TYPE: " + name;
    if (f.help.empty()) return "family without HELP: " + name;
  }
  return "";
}

}  // namespace exposition
