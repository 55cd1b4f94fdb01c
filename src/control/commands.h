#pragma once
// The prompt's command table and help text, and reading a typed line as a
// command without running it.

#include <string>
#include <vector>

#include "cmdline/command_id.h"
#include "cmdline/option_parser.h"

/// The interactive command table.
extern const OptionRow interactiveCommands[];

/// The help text of the prompt, every line ending with a line end.
extern const char* const kPromptHelpText;

/// One typed line as the parser sees it: "dummy -" and the line, split by
/// the platform's rules. The parser reorders and edits argv in place, so
/// the words keep their own copies.
struct CommandWords {
  explicit CommandWords(const std::string& line);
  int argc() const { return static_cast<int>(argv.size()) - 1; }

  std::vector<std::string> words;    // as split, never edited
  std::vector<std::string> storage;  // what the parser works on
  std::vector<char*> argv;
};

/// What a line would do as a command, found without doing it: the parser's
/// error code, the command's id (-1 when unrecognised) and its value.
struct ParsedCommand {
  int error = 0;
  int id = -1;
  bool hasValue = false;
  std::string value;
  bool is(CommandId command) const { return id == static_cast<int>(command); }
};
ParsedCommand parseCommand(const std::string& line);
