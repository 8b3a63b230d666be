#pragma once
// Go-style printf formatting: %s %d %.6f %+.2f %v %g %t %% (with width/precision/flags).
// Floats in %v and %g use the shortest form that reads back to the same value,
// in exponent form when the decimal exponent is below -4 or is 6 or more.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace logger {

// One argument of a format. Holds a view of texts: it lives only for the call.
class FmtArg {
 public:
  enum class Kind { Text, Int, Uint, Float64, Float32, Bool, Error, TextList, Null };

  FmtArg(std::string_view v) : kind_(Kind::Text), text_(v) {}
  FmtArg(const std::string& v) : kind_(Kind::Text), text_(v) {}
  FmtArg(const char* v) : kind_(Kind::Text), text_(v) {}
  FmtArg(bool v) : kind_(Kind::Bool), int_(v) {}
  FmtArg(int v) : kind_(Kind::Int), int_(v) {}
  FmtArg(long v) : kind_(Kind::Int), int_(v) {}
  FmtArg(long long v) : kind_(Kind::Int), int_(v) {}
  FmtArg(unsigned v) : kind_(Kind::Uint), uint_(v) {}
  FmtArg(unsigned long v) : kind_(Kind::Uint), uint_(v) {}
  FmtArg(unsigned long long v) : kind_(Kind::Uint), uint_(v) {}
  FmtArg(double v) : kind_(Kind::Float64), float_(v) {}
  FmtArg(float v) : kind_(Kind::Float32), float_(v) {}
  // %v of an error prints its text; of no error prints <nil>.
  FmtArg(const utils::Error& v) : kind_(Kind::Error), error_(&v) {}
  // %v of a list prints [a b c].
  FmtArg(const std::vector<std::string>& v) : kind_(Kind::TextList), list_(&v) {}
  FmtArg(std::nullptr_t) : kind_(Kind::Null) {}

  Kind kind() const { return kind_; }
  std::string_view text() const { return text_; }
  int64_t integer() const { return int_; }
  uint64_t uinteger() const { return uint_; }
  double floating() const { return float_; }
  const utils::Error& error() const { return *error_; }
  const std::vector<std::string>& list() const { return *list_; }

 private:
  Kind kind_;
  std::string_view text_;
  int64_t int_ = 0;
  uint64_t uint_ = 0;
  double float_ = 0;
  const utils::Error* error_ = nullptr;
  const std::vector<std::string>* list_ = nullptr;
};

std::string SprintfArgs(std::string_view format, std::initializer_list<FmtArg> args);

template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
  return SprintfArgs(format, {FmtArg(args)...});
}

// Shortest round-trip text of a float in the %v/%g form (1e+06, 1e-05, 0.001, 12.5).
std::string FormatFloat(double v);
std::string FormatFloat32(float v);

}  // namespace logger
