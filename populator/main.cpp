// populator: refreshes the pair-list files from the exchange's symbol list.
#include <CLI/CLI.hpp>
#include <iostream>

#include "base/escape.h"
#include "base/home.h"
#include "populator.h"
#include "program/cli.h"

int main(int argc, char** argv) {
  CLI::App app{
      "Refreshes the pair lists (pairs_<asset>.txt, one for each asset of BASE_ASSETS) in the data\n"
      "directory (VELMORA_HOME when set, else the working directory) from the exchange's symbol\n"
      "list, with the settings of .env there: the directory the bot reads them from. The bot\n"
      "runs it, with no argument, at the start of every run. Exit status 0 when every list was\n"
      "replaced; 1 when it stopped early, every list then as it was."};
  program::AddVersionFlag(app, "populator");
  // Parse returns a status only when the run should end: 0 after --help or --version, 2 after a
  // usage error, the text already printed; with nothing returned the program goes on.
  if (auto status = program::Parse(app, argc, argv)) return *status;
  // This comes before Run, which opens .env and the pair lists by relative names; the error text
  // may hold control characters, so it is escaped for the terminal.
  if (auto err = utils::EnterDataDirectory()) {
    std::cerr << utils::Escaped(err.Text(), utils::Escaping::Terminal) << std::endl;
    return 1;
  }
  // Run's result is the exit status: 0 when every list was replaced, 1 when it stopped early.
  return populator::Run();
}
