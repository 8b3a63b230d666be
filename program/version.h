#pragma once
// What every program answers to --version: the project's version and the commit it was built
// from, both fixed at build time ("unknown" for a build from a tree without git).
//
//   std::puts(program::VersionLine("velmora").c_str());   // "velmora 0.1.0 (commit 1a2b3c4d5e6f)"
//
// Includes nothing of the project; every program may include it.
#include <string>
#include <string_view>

namespace program {

// The project's version, "MAJOR.MINOR.PATCH".
const char* Version();
// The commit the build came from (abbreviated hash), or "unknown".
const char* Commit();

// "<name> <version> (commit <commit>)", without a newline.
inline std::string VersionLine(std::string_view name) {
  return std::string(name) + " " + Version() + " (commit " + Commit() + ")";
}

}  // namespace program
