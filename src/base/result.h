#pragma once
// Error values returned beside results, in the manner of the rest of the code:
//   auto [value, err] = Something();
//   if (err) { ... err.Text() ... }
#include <string>
#include <string_view>
#include <utility>

namespace utils {

class Error {
 public:
  Error() = default;  // no error
  explicit Error(std::string text) : text_(std::move(text)), set_(true) {}

  explicit operator bool() const { return set_; }
  const std::string& Text() const { return text_; }

  friend bool operator==(const Error& a, const Error& b) { return a.set_ == b.set_ && a.text_ == b.text_; }

 private:
  std::string text_;
  bool set_ = false;
};

// A value and an error value. When err is set, value is default-constructed
// unless the operation documents what it returns beside the error.
template <class T>
struct Result {
  T value{};
  Error err;

  bool ok() const { return !err; }
};

template <class T>
Result<T> Ok(T value) {
  return Result<T>{std::move(value), Error()};
}

template <class T>
Result<T> Fail(std::string text) {
  return Result<T>{T{}, Error(std::move(text))};
}

}  // namespace utils
