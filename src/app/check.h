#pragma once
// `velmora check`: reads .env as the bot would and asks the exchange what a run would ask it,
// and reports, without trading and without writing any file:
//   - the data directory and whether .env loaded;
//   - every known key with the value the run would use and where it came from (file,
//     environment, default); the API key and secret only as "set" or "not set";
//   - the keys of .env that nothing reads, each with the closest known key;
//   - the warnings the configuration gives, and the settings that stop a start
//     (utils::CheckCredentials, utils::CheckStartSettings);
//   - the mode and whether it would trade live;
//   - the pair lists it would read with their symbol counts, the populator it would run, and
//     whether its log files can be opened;
//   - the exchange: reachable or not, the clock offset; whether the API key is accepted and
//     what it may do (canTrade; a warning when canWithdraw, which the bot never needs); the
//     balances of the assets the mode trades; the symbol rules and the price snapshot;
//   - what the mode would trade: triangles found and symbols monitored (triangle), symbols
//     watched (grid), pairs tracked (normal).
// Returns 0 when a run would start and trade, 1 (the reasons listed) when it would not. Sends
// no order and starts no stream; the program-wide logger is kept off the terminal and off the
// log files (what the configuration logs is shown as warnings in the report).
int RunCheck();
