// populator: refreshes the pair-list files from the exchange's symbol list.
#include <CLI/CLI.hpp>

#include "populator.h"
#include "program/cli.h"

int main(int argc, char** argv) {
  CLI::App app{
      "Refreshes the pair lists (pairs_<asset>.txt, one for each asset of BASE_ASSETS) in the\n"
      "working directory from the exchange's symbol list, with the settings of .env there. The bot\n"
      "runs it, with no argument, at the start of every run. Exit status 0 when every list was\n"
      "replaced; 1 when it stopped early, every list then as it was."};
  program::AddVersionFlag(app, "populator");
  if (auto status = program::Parse(app, argc, argv)) return *status;
  return populator::Run();
}
