#pragma once
// The program's entry and end, and what Ctrl+C and the other console
// control events do.

/// The whole program: start-up, the load, the watcher, the prompt,
/// shutdown. argv is UTF-8. Returns the process exit code.
int runProgram(int argc, char** argv);

class OptionParser;
class Session;

/// Start-up's option step: while the parser delivers options, applies each
/// through its setter (the usage option prints the usage text) or prints
/// its error line. The file arguments are left in the parser.
void applyCommandLineOptions(Session& session, OptionParser& parser);

/// The console control handler: hands the event to the program's session
/// (Session::consoleCtrlHandler); false before there is one.
bool consoleCtrlHandler(int eventType);

/// The build date as "Mmm dd yyyy", a blank before a single-digit day.
const char* buildDate();
