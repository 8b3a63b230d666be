#pragma once
// GET /: one self-contained HTML page (no external script, style or font) that shows
// GET /status as tables and refreshes itself every two seconds. It sends nothing but
// GET /status and has no control that changes anything.
#include <string_view>

namespace status {

std::string_view PageHTML();

}  // namespace status
