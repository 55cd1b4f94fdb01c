#pragma once
// The program's entry and end, and what Ctrl+C and the other console
// control events do.

/// The whole program: start-up, the load, the watcher, the prompt,
/// shutdown. argv is UTF-8. Returns the process exit code.
int runProgram(int argc, char** argv);

/// While a build or a foreground tool runs, aborts it and returns true;
/// otherwise returns false so that the default action ends the process.
bool consoleCtrlHandler(int eventType);

/// The build date as "Mmm dd yyyy", a blank before a single-digit day.
const char* buildDate();
