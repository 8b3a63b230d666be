// The data directory: VELMORA_HOME or the working directory.
#include "base/home.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace utils {
namespace {

const char* Home() {
  const char* home = std::getenv("VELMORA_HOME");
  return home != nullptr && *home != '\0' ? home : nullptr;
}

}  // namespace

Error EnterDataDirectory() {
  const char* home = Home();
  if (!home) return {};
  if (::chdir(home) != 0) return Error(std::string("VELMORA_HOME ") + home + ": " + std::strerror(errno));
  // Absolute from here on: a relative one would be taken again from the new directory.
  const std::string absolute = DataDirectory();
  if (::setenv("VELMORA_HOME", absolute.c_str(), 1) != 0)
    return Error(std::string("VELMORA_HOME: ") + std::strerror(errno));
  return {};
}

std::string DataDirectory() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return ".";
  return buf;
}

const char* DataDirectorySource() { return Home() ? "VELMORA_HOME" : "working directory"; }

}  // namespace utils
