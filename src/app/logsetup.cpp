// Set-up of the program-wide logger.
#include "app/logsetup.h"

#include "logger/console.h"
#include "logger/setup.h"

utils::Error SetUpLogger(const utils::GeneralConfig& config) { return logger::SetUpProgramLogger(config.DebugMode); }

std::string outputLevelColor(std::string_view level, std::string_view text) {
  return logger::OutputLevelColor(level, text);
}
