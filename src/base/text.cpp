/*
 * Case changes limited to ASCII letters, a control-byte check and a three-part join; each builds
 * its result from a copy or a view and leaves the input untouched.
 */
#include "base/text.h"

namespace utils {

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool HasControlCharacter(std::string_view text) {
  for (char ch : text) {
    // Unsigned, so a byte such as 0xC3 reads as 195 rather than -61 and is not taken for a control
    // character.
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

std::string Wrap(std::string_view on, std::string_view text, std::string_view off) {
  std::string out;
  out.reserve(on.size() + text.size() + off.size());
  out.append(on).append(text).append(off);
  return out;
}

}  // namespace utils
