#pragma once
// What Tab offers at the prompt: the commands and setters of the command
// table, the values of the setters that take one of a few words, folders
// for aux-directory=, and .tex files (and folders on the way to them)
// after load and spawn.

#include <string>

#include "platform/terminal_prompt.h"

/// The candidates for the word that ends at the cursor, given the line's
/// text before the cursor. File names are looked up from the current
/// directory; a name with a blank comes in double quotes, as the command
/// line splitter wants it.
platform::Completion completePromptLine(const std::string& beforeCursor);
