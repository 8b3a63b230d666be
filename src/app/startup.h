#pragma once

// The bot's whole run: the start-up sequence, the mode, the closing messages.
// Returns the process exit status: 0 when the run was stopped by SIGINT, SIGTERM or SIGHUP
// (during the start-up too; SIGPIPE is ignored) or no mode ran (an unrecognised TRADING_MODE); 1 when the run ended on a failure: credentials with a control
// character, a log file or journal that cannot be opened, symbol rules or the first snapshot
// not loaded, or a mode that ended on its own failure (withdrawals not enabled, the account
// check, the bot's start, a stream that failed to open).
int RunBot();
