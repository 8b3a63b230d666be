// JSON value encoding for log lines.
#include "logger/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "base/escape.h"

namespace logger {

void AppendJSONString(std::string& out, std::string_view text) {
  out.push_back('"');
  utils::AppendEscaped(out, text, utils::Escaping::JSON);
  out.push_back('"');
}

void AppendJSONFloat(std::string& out, double value) {
  // JSON has no literal for NaN or infinity, so these are written as quoted strings.
  if (std::isnan(value)) {
    out += "\"NaN\"";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "\"+Inf\"" : "\"-Inf\"";
    return;
  }
  char buf[400];
  double mag = std::fabs(value);
  // Zero is excluded so that it prints as plain "0" rather than in exponent form.
  if (mag != 0 && (mag < 1e-6 || mag >= 1e21)) {
    // to_chars with no precision gives the shortest text that reads back to the same double; for
    // example, 1e-7 comes out as "1e-07".
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    size_t n = static_cast<size_t>(res.ptr - buf);
    // e-07 -> e-7
    if (n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
      buf[n - 2] = buf[n - 1];
      --n;
    }
    out.append(buf, n);
    return;
  }
  // Fixed form, still shortest round-trip: 0.001 gives "0.001" and 1e20 gives the 21 digits
  // "100000000000000000000". The 400-byte buffer holds this.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  out.append(buf, res.ptr);
}

void AppendRFC3339(std::string& out, std::chrono::system_clock::time_point t) {
  // Fractions of a second are floored away before conversion.
  std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                        tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  out.append(buf, static_cast<size_t>(n));
  // tm_gmtoff is the local zone's offset east of UTC in seconds, as filled by localtime_r.
  long off = tm.tm_gmtoff;
  if (off == 0) {
    out.push_back('Z');
    return;
  }
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  // For an offset of -19800 the sign is '-', the hours 19800/3600 = 5 and the minutes
  // (19800/60)%60 = 30, giving "-05:30".
  n = std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600, (off / 60) % 60);
  out.append(buf, static_cast<size_t>(n));
}

void AppendUTC(std::string& out, std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  // gmtime_r breaks the time down in UTC whatever the local zone, so the suffix is always Z.
  gmtime_r(&secs, &tm);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                        tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  out.append(buf, static_cast<size_t>(n));
}

}  // namespace logger
