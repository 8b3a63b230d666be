/*
 * Turns the arguments after the program name into one command. Dispatch prints help, version and
 * usage errors itself, and hands run and check back to main through a -1 status; Parse decides and
 * Dispatch acts.
 */
#include "app/cli.h"

#include <cstdio>

#include "base/escape.h"
#include "program/version.h"

namespace cli {
namespace {

bool IsHelp(const std::string& arg) { return arg == "--help" || arg == "-h"; }

Parsed Refuse(const std::string& what, const std::string& arg) {
  return {Command::kUsageError, what + " " + utils::Quoted(arg)};
}

}  // namespace

// Order matters: "check" is looked at before the count test, so "check --help" is accepted while
// "--help x" is refused as an unexpected argument.
Parsed Parse(const std::vector<std::string>& args) {
  if (args.empty()) return {Command::kRun, {}};
  const std::string& first = args[0];
  if (first == "check") {
    if (args.size() == 1) return {Command::kCheck, {}};
    if (args.size() == 2 && IsHelp(args[1])) return {Command::kCheckHelp, {}};
    // Any second word other than a help flag, or any third word, is refused, naming the second
    // word.
    return Refuse("check takes no argument; got", args[1]);
  }
  if (args.size() > 1) return Refuse("unexpected argument", args[1]);
  if (IsHelp(first)) return {Command::kHelp, {}};
  if (first == "--version") return {Command::kVersion, {}};
  // A leading dash marks an unknown option; anything else, including an empty argument, is an
  // unknown command.
  if (!first.empty() && first[0] == '-') return Refuse("unknown option", first);
  return Refuse("unknown command", first);
}

std::string Usage() {
  return "usage: velmora [check | --help | --version]\n"
         "\n"
         "Velmora, a spot-trading bot for the Binance exchange. With no argument it starts: it runs the\n"
         "populator, reads .env in its data directory (the working directory, or VELMORA_HOME when\n"
         "set) and trades in the mode that .env names, for real unless SIMULATION_MODE=true.\n"
         "\n"
         "  check        read .env and ask the exchange as a run would, trading nothing: every\n"
         "               setting and where it came from, unknown keys, the mode, the pair lists,\n"
         "               the exchange, the API key's permissions and balances, what the mode would\n"
         "               trade. Exit status 0 when a run would start, 1 (with the reasons) when not\n"
         "  -h, --help   print this text and exit\n"
         "  --version    print the version and the commit and exit\n"
         "\n"
         "Any other argument is an error (exit status 2) and starts nothing.\n";
}

std::string CheckUsage() {
  return "usage: velmora check\n"
         "\n"
         "Reads .env as the bot would and reports, without trading or writing a file: each setting\n"
         "with its value and source (file, environment, default; the API key and secret only as set\n"
         "or not set), unknown keys with the closest known one, the settings that stop a start, the\n"
         "mode and whether it trades live, the pair lists, the exchange's reachability and clock, the\n"
         "API key's permissions, the balances of the assets the mode trades and what the mode would\n"
         "trade. Exit status 0 when a run would start, 1 when it would not.\n";
}

int Dispatch(int argc, char** argv, Command* command) {
  // argv + 1 skips the program name; with argc 1 the list is empty and the bot runs.
  Parsed parsed = Parse(std::vector<std::string>(argv + 1, argv + argc));
  *command = parsed.command;
  switch (parsed.command) {
    case Command::kRun:
    case Command::kCheck:
      // Nothing is printed here; main goes on according to *command.
      return -1;
    case Command::kHelp:
      std::fputs(Usage().c_str(), stdout);
      return 0;
    case Command::kCheckHelp:
      std::fputs(CheckUsage().c_str(), stdout);
      return 0;
    case Command::kVersion:
      std::puts(program::VersionLine("velmora").c_str());
      return 0;
    case Command::kUsageError:
      // The only case that leaves the switch: it falls through to the error message below and
      // status 2.
      break;
  }
  std::fprintf(stderr, "velmora: %s\nRun 'velmora --help' for the usage; nothing was started.\n",
               parsed.error.c_str());
  return kUsageError;
}

}  // namespace cli
