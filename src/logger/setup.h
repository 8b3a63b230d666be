#pragma once
// Points the program-wide logger at its destinations after start-up.
namespace logger {

// Lines go to the coloured console on standard output (when debugMode) and then to
// log/velmora.log; a console failure keeps the line from the file. Logs "Logger initialized".
void SetUpProgramLogger(bool debugMode);

}  // namespace logger
