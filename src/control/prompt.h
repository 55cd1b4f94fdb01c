#pragma once
// The interactive prompt and its commands.

#include <string>

#include "control/commands.h"

class Session;

enum CommandResult : int {
  CommandFailed = 0,
  CommandQuit = 1,
  CommandPromptShown = 2,
  CommandDone = 3,
};

/// Shows the prompt, reads lines and runs them until the user quits (or
/// the input ends); then stops the watcher and the build worker.
void runPrompt(Session& session);

/// Performs one command as typed, without its line end.
CommandResult executeCommand(Session& session, const std::string& line);

/// The pwd command.
void printWorkingDocument(Session& session);
