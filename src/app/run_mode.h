#pragma once
// The live run of any mode (see arbitrage/mode.h): the mode is built from its registry entry over
// the program-wide state (app/state.h) and driven on the exchange's streams and the wall clock.
#include "app/registry.h"

// Runs the mode until a signal or a stream that failed to open stops it: true after a signal,
// false after a failure, already logged (the mode's start-up, the account check, a stream that
// failed to open).
bool RunMode(const ModeEntry& mode);
