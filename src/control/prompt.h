#pragma once
// The interactive prompt and its commands.

#include <string>

#include "cmdline/option_parser.h"

enum CommandResult : int {
  CommandFailed = 0,
  CommandQuit = 1,
  CommandPromptShown = 2,
  CommandDone = 3,
};

/// The interactive command table.
extern const OptionRow interactiveCommands[];

/// Shows the prompt, reads lines and runs them until the user quits (or
/// the input ends); then stops the watcher and the build worker.
void runPrompt();

/// Performs one command as typed, without its line end.
CommandResult executeCommand(const std::string& line);

/// The pwd command.
void printWorkingDocument();

/// What a line would do as a command, found without doing it: the parser's
/// error code, the command's id (-1 when unrecognised) and its value.
struct ParsedCommand {
  int error = 0;
  int id = -1;
  bool hasValue = false;
  std::string value;
};
ParsedCommand parseCommand(const std::string& line);

/// The ids of the interactive commands that loading looks at.
enum CommandId : int {
  CommandIdIni = 1,
  CommandIdRun = 16,
  CommandIdCustom = 17,
  CommandIdCustomArgs = 18,
  CommandIdLoad = 24,
  CommandIdSpawn = 25,
};

/// The help text of the prompt, every line ending with a line end.
extern const char* const kPromptHelpText;
