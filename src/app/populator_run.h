#pragma once
#include <string>

#include "base/result.h"

// Runs the pair-list populator once and waits for it: "scripts/populator" relative to the
// working directory, or else the populator built beside this program. No arguments, the
// environment inherited, its standard streams connected to /dev/null.
utils::Error RunPopulator();

// Where the populator is looked for, in order; the first that exists is started.
std::string FindPopulator();
