#pragma once
// Set-up of the program-wide logger's destinations.
#include "base/result.h"
#include "utils/config.h"

// Sends the program-wide logger's lines to the coloured console (debug mode only) and then to
// log/velmora.log, and logs "Logger initialized". Called once, after the configuration is loaded.
// When log/velmora.log cannot be opened, returns why; the logger then still writes to standard
// error.
utils::Error SetUpLogger(const utils::GeneralConfig& config);
