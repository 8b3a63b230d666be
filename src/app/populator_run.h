#pragma once
#include <string>

#include "base/result.h"

// Runs the pair-list populator once and waits for it: "scripts/populator" relative to the
// working directory, or else the populator built beside this program. No arguments, the
// environment inherited, SIGPIPE at its default, its standard streams connected to /dev/null.
//
// While it runs, SIGINT, SIGTERM and SIGHUP are caught and passed on to it, and it is still
// waited for (so that it never rewrites the pair lists after the bot has gone);
// *interrupted (when given) then tells the caller to stop.
utils::Error RunPopulator(bool* interrupted = nullptr);

// Where the populator is looked for, in order; the first that exists is started.
std::string FindPopulator();
