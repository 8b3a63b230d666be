// Destinations of the program-wide logger.
#include "logger/setup.h"

#include <memory>
#include <vector>

#include "logger/console.h"
#include "logger/logger.h"
#include "logger/rolling.h"
#include "logger/writers.h"

namespace logger {

utils::Error SetUpProgramLogger(bool debugMode) {
  auto [file, err] = NewRollingFile("velmora");
  if (err) return err;
  std::vector<std::shared_ptr<Writer>> writers;
  // A console that cannot be written to (piped into a program that has ended) loses its lines
  // alone: the file still gets every one.
  if (debugMode)
    writers.push_back(
        std::make_shared<DroppingWriter>(NewConsoleWriter(), std::make_unique<LossReport>("could not write to the console")));
  writers.push_back(std::move(file));
  Log().SetWriter(std::make_shared<FanOutWriter>(std::move(writers)));
  Log().Info().Msg("Logger initialized");
  return {};
}

}  // namespace logger
