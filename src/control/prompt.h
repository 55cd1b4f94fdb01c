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
