#pragma once
// Points the program-wide logger at its destinations after start-up.
#include "base/result.h"

namespace logger {

// Lines go to the coloured console on standard output (when debugMode) and then to
// log/velmora.log. A line the console cannot take is dropped there only (reported on standard
// error at most once a second); the file still gets it. Logs "Logger initialized".
// When log/velmora.log cannot be opened, returns why and leaves the logger as it was
// (writing to standard error).
utils::Error SetUpProgramLogger(bool debugMode);

}  // namespace logger
