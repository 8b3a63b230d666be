#pragma once

// The bot's whole run: the start-up sequence, the mode, the closing messages.
// Returns the process exit status (always 0).
int RunBot();
