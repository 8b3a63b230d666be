#pragma once
// Small text helpers shared by every folder. ASCII only: letters outside a-z/A-Z are left as
// they are, whatever the locale.
#include <string>
#include <string_view>

namespace utils {

// The text with a-z turned into A-Z.
std::string Upper(std::string_view text);
// The text with A-Z turned into a-z.
std::string Lower(std::string_view text);

// Whether the text holds a control character: a byte below 0x20 (tab, CR and LF among them)
// or DEL. Such text may not go into a request line or header.
bool HasControlCharacter(std::string_view text);

// on + text + off in one string (for example a colour sequence, a word and its "off" sequence).
std::string Wrap(std::string_view on, std::string_view text, std::string_view off);

}  // namespace utils
