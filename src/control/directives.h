#pragma once
// Reading the commands a document brings along: the lines of its
// preference file, or the directives at the top of its main file.

#include <iosfwd>
#include <string>
#include <vector>

/// The commands of a preference file, in file order: every line without
/// its leading white space, less the empty lines and the "//" comments.
std::vector<std::string> preferenceCommands(std::istream& in);

/// The directives of a main file's leading block, in file order: of each
/// line "%", blanks, "Kiln>", blanks, command, the command. The block ends
/// at the first line that is neither empty nor a comment.
std::vector<std::string> documentDirectives(std::istream& in);
