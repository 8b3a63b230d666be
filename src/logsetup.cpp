// Set-up of the program-wide logger.
#include "logsetup.h"

#include <memory>
#include <vector>

#include "logger/console.h"
#include "logger/logger.h"
#include "logger/rolling.h"
#include "logger/writers.h"

// Lines go to the console first when DebugMode is set, then to log/velmora.log; the first line
// logged through the new writers is "Logger initialized".
void SetUpLogger(const utils::GeneralConfig& config) {
  std::vector<std::shared_ptr<logger::Writer>> writers;
  if (config.DebugMode) writers.push_back(logger::NewConsoleWriter());
  writers.push_back(logger::NewRollingFile("velmora"));
  logger::Log().SetWriter(std::make_shared<logger::FanOutWriter>(std::move(writers)));
  logger::Log().Info().Msg("Logger initialized");
}

// Forwards unchanged to logger::OutputLevelColor.
std::string outputLevelColor(std::string_view level, std::string_view text) {
  return logger::OutputLevelColor(level, text);
}
