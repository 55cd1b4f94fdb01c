#pragma once
// Reading the commands a document brings along: the lines of its
// preference file, or the directives at the top of its main file.

#include <iosfwd>
#include <string>
#include <vector>

struct ParsedCommand;

/// The commands of a preference file, in file order: every line without
/// its leading white space, less the empty lines and the "//" comments.
std::vector<std::string> preferenceCommands(std::istream& in);

/// The directives of a main file's leading block, in file order: of each
/// line "%", blanks, "Kiln>", blanks, command, the command. The block ends
/// at the first line that is neither empty nor a comment.
std::vector<std::string> documentDirectives(std::istream& in);

/// Whether a document's directive may carry out the command. A document
/// comes from anywhere, so it may set options but never start a program or
/// choose one (run, spawn, custom, custom_args; an ini that names no known
/// engine), never load another document or allow its own preference
/// file, and never put anything but a plain relative directory name on
/// the engine's command line as its auxiliary directory. A line that is
/// no valid command is let through, to be reported as at the prompt.
bool directiveAllowed(const ParsedCommand& command);

/// A plain relative directory name: ASCII letters, digits, '-', '_', '.'
/// and path separators only; not empty, no leading '-' or separator, no
/// ".." part. Nothing in it can end an argument, start an option or leave
/// the document's folder.
bool isPlainRelativeDirectory(const std::string& value);
