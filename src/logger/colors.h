#pragma once
// Colour helpers and the escape sequences used across the program's console text.
// A coloured text is the colour's sequence, the text, then the matching "off" sequence
// (kDefaultFg for a foreground colour), never a full reset: colours nest inside other styles.
#include <optional>
#include <string>
#include <string_view>

namespace logger {

inline constexpr std::string_view kReset = "\x1b[0m";
inline constexpr std::string_view kBold = "\x1b[1m";
inline constexpr std::string_view kDim = "\x1b[2m";
inline constexpr std::string_view kNormalIntensity = "\x1b[22m";
inline constexpr std::string_view kItalic = "\x1b[3m";
inline constexpr std::string_view kItalicOff = "\x1b[23m";
inline constexpr std::string_view kRed = "\x1b[31m";
inline constexpr std::string_view kGreen = "\x1b[32m";
inline constexpr std::string_view kYellow = "\x1b[33m";
inline constexpr std::string_view kBlue = "\x1b[34m";
inline constexpr std::string_view kCyan = "\x1b[36m";
inline constexpr std::string_view kDefaultFg = "\x1b[39m";
inline constexpr std::string_view kGreenBg = "\x1b[42m";
inline constexpr std::string_view kYellowBg = "\x1b[43m";
inline constexpr std::string_view kDefaultBg = "\x1b[49m";
inline constexpr std::string_view kDarkGrey = "\x1b[90m";
inline constexpr std::string_view kBrightYellow = "\x1b[93m";

// color + text + kDefaultFg: the text in a foreground colour (kRed, kGreen, kCyan, ...).
std::string Colored(std::string_view color, std::string_view text);
// Colored(kRed, text) and Colored(kGreen, text).
std::string Red(std::string_view text);
std::string Green(std::string_view text);
// The value rounded to a whole number, coloured by where it lies between minimum (default 0)
// and maximum (default 100): green in the lower third, yellow in the middle, red in the top
// third; yellow when both are equal; dim (kDim ... kNormalIntensity) outside the range.
std::string ColorizeNumber(std::optional<double> minimum, std::optional<double> maximum, double value);

}  // namespace logger
