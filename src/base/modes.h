#pragma once
// The names of the modes the bot ships, as TRADING_MODE, the journal, the state file and the
// report write them. Which names run, and how, is the mode registry's (app/registry.h): code
// that needs every mode asks it; code that writes or reads one mode's own records names it here.
#include <string_view>

namespace utils {

inline constexpr std::string_view kTriangleMode = "triangle";
inline constexpr std::string_view kGridMode = "grid";
inline constexpr std::string_view kNormalMode = "normal";

}  // namespace utils
