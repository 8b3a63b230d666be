// Go-style printf formatting.
#include "logger/format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "base/escape.h"
#include "base/text.h"

namespace logger {

namespace {

// The flags, width and precision of one % directive; -1 in width or precision means none was
// given.
struct Directive {
  bool plus = false;
  bool minus = false;
  bool space = false;
  bool zero = false;
  bool sharp = false;
  int width = -1;
  int precision = -1;
};

// Pads body to the directive's width. Zero padding goes after a leading sign.
void appendPadded(std::string& out, std::string_view body, const Directive& dir, bool zeroAllowed) {
  // A width of -1 always gives a negative pad, so the body goes out as it is. '-' left-aligns and
  // wins over '0'; zero padding of "-42" to width 6 gives "-00042".
  int pad = dir.width - static_cast<int>(body.size());
  if (pad <= 0) {
    out.append(body);
    return;
  }
  if (dir.minus) {
    out.append(body);
    out.append(static_cast<size_t>(pad), ' ');
    return;
  }
  if (dir.zero && zeroAllowed) {
    size_t signLen = (!body.empty() && (body[0] == '+' || body[0] == '-' || body[0] == ' ')) ? 1 : 0;
    out.append(body.substr(0, signLen));
    out.append(static_cast<size_t>(pad), '0');
    out.append(body.substr(signLen));
    return;
  }
  out.append(static_cast<size_t>(pad), ' ');
  out.append(body);
}

// to_chars without a precision gives the shortest text that reads back to the same value.
// Narrowing to float keeps a float32 argument's short form: 0.1f prints 1e-01, not
// 1.0000000149011612e-01.
std::string shortestScientific(double v, bool isFloat32) {
  char buf[64];
  auto res = isFloat32 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v), std::chars_format::scientific)
                       : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  return std::string(buf, res.ptr);
}

std::string shortestFixed(double v, bool isFloat32) {
  char buf[400];
  auto res = isFloat32 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v), std::chars_format::fixed)
                       : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

// Decimal exponent of a scientific text "d.ddde+XX".
int exponentOf(std::string_view sci) {
  auto e = sci.find('e');
  if (e == std::string_view::npos) return 0;
  int exp = 0;
  std::string_view digits = sci.substr(e + 1);
  // from_chars does not accept a leading '+', so it is removed first.
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  std::from_chars(digits.data(), digits.data() + digits.size(), exp);
  return exp;
}

std::string shortestG(double v, bool isFloat32) {
  std::string sci = shortestScientific(v, isFloat32);
  int exp = exponentOf(sci);
  // Shortest form with a switch at exponents below -4 or from 6 on: 0.0001 prints "0.0001",
  // 0.00001 "1e-05", 123456 "123456" and 1e6 "1e+06".
  if (exp < -4 || exp >= 6) return sci;
  return shortestFixed(v, isFloat32);
}

// Text of a non-finite float, or empty for a finite one. Sign handling as Go.
std::string nonFinite(double v, const Directive& dir) {
  // NaN takes the '+' or space flag; infinities are always signed, "+Inf" even without '+'.
  if (std::isnan(v)) return dir.plus ? "+NaN" : (dir.space ? " NaN" : "NaN");
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  return {};
}

void withSign(std::string& body, const Directive& dir) {
  if (!body.empty() && body[0] == '-') return;
  if (dir.plus)
    body.insert(body.begin(), '+');
  else if (dir.space)
    body.insert(body.begin(), ' ');
}

void formatFloat(std::string& out, double v, bool isFloat32, char verb, const Directive& dir) {
  std::string special = nonFinite(v, dir);
  if (!special.empty()) {
    // zeroAllowed is false, so non-finite texts are padded with spaces only.
    appendPadded(out, special, dir, false);
    return;
  }
  std::string body;
  char buf[400];
  if (verb == 'f' || verb == 'F') {
    // Six decimals by default: 3.14159265 prints "3.141593".
    int prec = dir.precision < 0 ? 6 : dir.precision;
    auto res = isFloat32 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v), std::chars_format::fixed, prec)
                         : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, prec);
    body.assign(buf, res.ptr);
  } else if (verb == 'e' || verb == 'E') {
    int prec = dir.precision < 0 ? 6 : dir.precision;
    auto res = isFloat32
                   ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v), std::chars_format::scientific, prec)
                   : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, prec);
    body.assign(buf, res.ptr);
  } else if (dir.precision >= 0) {  // %g / %v with a precision
    // Precision counts significant digits, 0 being treated as 1; trailing zeros are dropped, so
    // %.3g of 2.0 prints "2".
    int prec = dir.precision == 0 ? 1 : dir.precision;
    auto res = isFloat32
                   ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v), std::chars_format::general, prec)
                   : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, prec);
    body.assign(buf, res.ptr);
  } else {
    body = shortestG(v, isFloat32);
  }
  // A negative body already carries '-'; otherwise '+' wins over the space flag.
  withSign(body, dir);
  appendPadded(out, body, dir, true);
}

void formatInt(std::string& out, const FmtArg& a, char verb, const Directive& dir) {
  char buf[80];
  // Signed values keep their minus sign in any base: -255 with %x prints "-ff".
  int base = (verb == 'x' || verb == 'X') ? 16 : (verb == 'o' ? 8 : (verb == 'b' ? 2 : 10));
  std::to_chars_result res{};
  if (a.kind() == FmtArg::Kind::Uint)
    res = std::to_chars(buf, buf + sizeof buf, a.uinteger(), base);
  else
    res = std::to_chars(buf, buf + sizeof buf, a.integer(), base);
  std::string body(buf, res.ptr);
  // Upper-casing after conversion turns only the hex digits a-f into capitals.
  if (verb == 'X') body = utils::Upper(body);
  withSign(body, dir);
  appendPadded(out, body, dir, true);
}

// The Go type names shown in bad-verb and extra-argument reports.
const char* typeName(const FmtArg& a) {
  switch (a.kind()) {
    case FmtArg::Kind::Text: return "string";
    case FmtArg::Kind::Int: return "int";
    case FmtArg::Kind::Uint: return "uint";
    case FmtArg::Kind::Float64: return "float64";
    case FmtArg::Kind::Float32: return "float32";
    case FmtArg::Kind::Bool: return "bool";
    case FmtArg::Kind::Error: return "*errors.errorString";
    case FmtArg::Kind::TextList: return "[]string";
    case FmtArg::Kind::Null: return "";
  }
  return "";
}

// The plain %v text, with no width, precision or sign flags.
void defaultText(std::string& out, const FmtArg& a) {
  Directive plain;
  switch (a.kind()) {
    case FmtArg::Kind::Text: out.append(a.text()); break;
    case FmtArg::Kind::Int:
    case FmtArg::Kind::Uint: formatInt(out, a, 'd', plain); break;
    case FmtArg::Kind::Float64: formatFloat(out, a.floating(), false, 'g', plain); break;
    case FmtArg::Kind::Float32: formatFloat(out, a.floating(), true, 'g', plain); break;
    case FmtArg::Kind::Bool: out.append(a.integer() ? "true" : "false"); break;
    case FmtArg::Kind::Error: out.append(a.error() ? std::string_view(a.error().Text()) : "<nil>"); break;
    case FmtArg::Kind::TextList: {
      out.push_back('[');
      bool first = true;
      for (const auto& s : a.list()) {
        if (!first) out.push_back(' ');
        first = false;
        out.append(s);
      }
      out.push_back(']');
      break;
    }
    case FmtArg::Kind::Null: out.append("<nil>"); break;
  }
}

// Go's report of a verb that does not suit its argument: %!d(string=abc).
void badVerb(std::string& out, char verb, const FmtArg& a) {
  out += "%!";
  out.push_back(verb);
  out.push_back('(');
  // A null argument shows only "<nil>", without a type name or '='.
  if (a.kind() == FmtArg::Kind::Null) {
    out += "<nil>";
  } else {
    out += typeName(a);
    out.push_back('=');
    defaultText(out, a);
  }
  out.push_back(')');
}

// Each kind accepts a fixed set of verbs; any other verb falls through to badVerb.
void formatArg(std::string& out, char verb, const Directive& dir, const FmtArg& a) {
  using K = FmtArg::Kind;
  switch (a.kind()) {
    case K::Text:
      if (verb == 's' || verb == 'v') {
        std::string_view t = a.text();
        // Precision cuts the text by bytes: %.2s of hello gives "he".
        if (dir.precision >= 0 && static_cast<size_t>(dir.precision) < t.size()) t = t.substr(0, dir.precision);
        appendPadded(out, t, dir, false);
        return;
      }
      if (verb == 'q') {
        appendPadded(out, utils::Quoted(a.text()), dir, false);
        return;
      }
      if (verb == 'x' || verb == 'X') {
        const char* hex = verb == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
        std::string h;
        // Each byte becomes two hex digits: "hi" gives "6869".
        for (unsigned char c : a.text()) {
          h.push_back(hex[c >> 4]);
          h.push_back(hex[c & 15]);
        }
        appendPadded(out, h, dir, false);
        return;
      }
      break;
    case K::Int:
    case K::Uint:
      if (verb == 'd' || verb == 'v' || verb == 'x' || verb == 'X' || verb == 'o' || verb == 'b') {
        // %v on an integer prints it in decimal.
        formatInt(out, a, verb == 'v' ? 'd' : verb, dir);
        return;
      }
      break;
    case K::Float64:
    case K::Float32:
      if (verb == 'v' || verb == 'g' || verb == 'G' || verb == 'f' || verb == 'F' || verb == 'e' || verb == 'E') {
        formatFloat(out, a.floating(), a.kind() == K::Float32, verb, dir);
        return;
      }
      break;
    case K::Bool:
      if (verb == 't' || verb == 'v') {
        appendPadded(out, a.integer() ? "true" : "false", dir, false);
        return;
      }
      break;
    case K::Error:
      // %s on a null error is reported as a bad verb, while %v prints "<nil>".
      if (verb == 'v' || (verb == 's' && a.error())) {
        std::string t;
        defaultText(t, a);
        appendPadded(out, t, dir, false);
        return;
      }
      break;
    case K::TextList:
      if (verb == 'v' || verb == 's') {
        std::string t;
        defaultText(t, a);
        appendPadded(out, t, dir, false);
        return;
      }
      break;
    case K::Null:
      if (verb == 'v') {
        appendPadded(out, "<nil>", dir, false);
        return;
      }
      break;
  }
  badVerb(out, verb, a);
}

}  // namespace

// Walks the format once, copying literal text and taking one argument per directive other than %%,
// left to right. Problems are written inline instead of failing: %!(NOVERB) for a trailing
// directive, %!x(MISSING) when arguments run out, and %!(EXTRA ...) listing unused ones.
std::string SprintfArgs(std::string_view format, std::initializer_list<FmtArg> args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  // Pointers into the initializer list, valid for the whole call.
  const FmtArg* next = args.begin();
  const FmtArg* end = args.end();
  size_t i = 0;
  const size_t n = format.size();
  while (i < n) {
    size_t pct = format.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(format.substr(i));
      break;
    }
    out.append(format.substr(i, pct - i));
    i = pct + 1;
    Directive dir;
    // Flags.
    for (; i < n; ++i) {
      char c = format[i];
      if (c == '+')
        dir.plus = true;
      else if (c == '-')
        dir.minus = true;
      else if (c == ' ')
        dir.space = true;
      else if (c == '0')
        dir.zero = true;
      else if (c == '#')
        dir.sharp = true;
      else
        break;
    }
    // Width.
    if (i < n && format[i] >= '1' && format[i] <= '9') {
      // A width starts with 1-9 since a leading 0 was read as a flag. Digits stop being read once
      // the value reaches 10000: %123456d reads width 12345 and takes '6' as the verb.
      dir.width = 0;
      while (i < n && format[i] >= '0' && format[i] <= '9' && dir.width < 10000) dir.width = dir.width * 10 + (format[i++] - '0');
    }
    // Precision.
    if (i < n && format[i] == '.') {
      ++i;
      // A '.' without digits means precision 0: %.f prints no decimals.
      dir.precision = 0;
      while (i < n && format[i] >= '0' && format[i] <= '9' && dir.precision < 10000)
        dir.precision = dir.precision * 10 + (format[i++] - '0');
    }
    if (i >= n) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = format[i++];
    // %% takes no argument, whatever flags precede it.
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    // The directive is reported and skipped; no argument is consumed.
    if (next == end) {
      out += "%!";
      out.push_back(verb);
      out += "(MISSING)";
      continue;
    }
    formatArg(out, verb, dir, *next++);
  }
  // Extra arguments are listed as type=value, separated by ", ".
  if (next != end) {
    out += "%!(EXTRA ";
    for (const FmtArg* a = next; a != end; ++a) {
      if (a != next) out += ", ";
      if (a->kind() == FmtArg::Kind::Null) {
        out += "<nil>";
        continue;
      }
      out += typeName(*a);
      out.push_back('=');
      defaultText(out, *a);
    }
    out.push_back(')');
  }
  return out;
}

// The shortest %v form with no flags: 0.5 prints "0.5" and 1e21 prints "1e+21".
std::string FormatFloat(double v) {
  std::string out;
  formatFloat(out, v, false, 'g', Directive{});
  return out;
}

std::string FormatFloat32(float v) {
  std::string out;
  formatFloat(out, v, true, 'g', Directive{});
  return out;
}

}  // namespace logger
