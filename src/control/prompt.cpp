#include "control/prompt.h"

const OptionRow interactiveCommands[] = {{-1, nullptr, ArgNone}};
void runPrompt() {}
CommandResult executeCommand(const std::string&) { return CommandFailed; }
void printWorkingDocument() {}
