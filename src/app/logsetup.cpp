// Set-up of the program-wide logger.
#include "app/logsetup.h"

#include "logger/setup.h"

utils::Error SetUpLogger(const utils::GeneralConfig& config) { return logger::SetUpProgramLogger(config.DebugMode); }
