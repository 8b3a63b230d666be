#pragma once
// The data directory the bot and the populator share, installed or run from a source tree:
// .env, the pair lists, log/ and orderbook.csv. It is VELMORA_HOME when that is set and not
// empty, else the working directory (a service sets its working directory, /var/lib/velmora).
//
// Both programs call EnterDataDirectory first thing, so that every relative path they use
// names a file of that directory.
#include <string>

#include "base/result.h"

namespace utils {

// With VELMORA_HOME set: changes the working directory into it and sets VELMORA_HOME to its
// absolute path, so that a child started afterwards (the populator) enters the same directory
// whatever the working directory it inherits. Without it: does nothing. The error names the
// directory and the reason ("VELMORA_HOME /x: No such file or directory"); the working
// directory is then unchanged. Call from main before any thread starts (it sets a variable).
Error EnterDataDirectory();

// The data directory as an absolute path: the working directory (after EnterDataDirectory);
// "." when it cannot be read.
std::string DataDirectory();

// Where the data directory came from: "VELMORA_HOME" or "working directory".
const char* DataDirectorySource();

}  // namespace utils
