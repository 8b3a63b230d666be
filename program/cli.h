#pragma once
// The command-line conventions of the programs that parse their options with CLI11:
// --help and --version print to standard output and end with status 0; any other problem
// (an unknown option, a missing or bad value) is printed on standard error with a hint to
// --help and ends with status 2, before the program has done anything.
//
//   CLI::App app{"..."};
//   program::AddVersionFlag(app, "velmora-report");
//   ... app.add_option(...) ...
//   if (auto status = program::Parse(app, argc, argv)) return *status;
#include <CLI/CLI.hpp>
#include <optional>
#include <string_view>

#include "program/version.h"

namespace program {

// The exit status of a usage error, for every program.
inline constexpr int kUsageError = 2;

inline void AddVersionFlag(CLI::App& app, std::string_view name) {
  app.set_version_flag("--version", VersionLine(name), "print the version and the commit, then exit");
}

// Parses the command line. Returns nothing when the program goes on; otherwise the status to
// end with, the help, version or error text already printed.
inline std::optional<int> Parse(CLI::App& app, int argc, char** argv) {
  try {
    app.parse(argc, argv);
    return std::nullopt;
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : kUsageError;
  }
}

}  // namespace program
