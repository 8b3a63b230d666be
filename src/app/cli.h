#pragma once
// The bot's command line. Only `velmora` with no argument starts the bot (and trades);
// everything else either only prints, checks without trading, or is refused:
//
//   velmora                 the bot (the start-up sequence and the mode of .env)
//   velmora check           reads .env and asks the exchange as a run would; trades nothing
//   velmora --help | -h     usage, then exit 0            (also `velmora check --help`)
//   velmora --version       version and commit, then exit 0
//   anything else           an error on standard error, exit 2; nothing starts
#include <string>
#include <vector>

namespace cli {

enum class Command { kRun, kCheck, kHelp, kCheckHelp, kVersion, kUsageError };

struct Parsed {
  Command command = Command::kRun;
  std::string error;  // kUsageError: what was wrong, the argument shown with its control characters escaped
};

// The arguments after the program name.
Parsed Parse(const std::vector<std::string>& args);

// The texts --help prints (each ends with a newline).
std::string Usage();
std::string CheckUsage();

inline constexpr int kUsageError = 2;

// The whole command line: prints what the command asks for (usage, version, the error and a
// hint) and returns the exit status, or -1 when the caller goes on with the bot or the check
// (*command tells which).
int Dispatch(int argc, char** argv, Command* command);

}  // namespace cli
