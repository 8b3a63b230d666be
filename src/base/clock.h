#pragma once
// The time a run goes by: the wall clock live, the recording's clock in a replay. Whatever reads
// "now" for a decision, a journal record or a time stamp shown takes one of these from its owner
// instead of asking the system.
#include <chrono>
#include <functional>

namespace utils {

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// The wall clock.
inline std::chrono::system_clock::time_point SystemNow() { return std::chrono::system_clock::now(); }

}  // namespace utils
