#pragma once
// Making a main .tex file the program's document.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "texjobs/build_job.h"

class FileGlob;

enum LoadResult : int { LoadOk = 0, LoadNoFile = 1, LoadNotTex = 2, LoadMissing = 3 };

/// The first entry is the main file, the others its dependencies. Runs the
/// build it decides on, on the calling thread, before returning.
LoadResult loadDocument(FileGlob& list, BuildJob requested);

/// The commands of a preference file, in file order: every line without
/// its leading white space, less the empty lines and the "//" comments.
std::vector<std::string> preferenceCommands(std::istream& in);

/// The directives of a main file's leading block, in file order: of each
/// line "%", blanks, "Kiln>", blanks, command, the command. The block ends
/// at the first line that is neither empty nor a comment.
std::vector<std::string> documentDirectives(std::istream& in);

/// Searches the main file for "\begin{document}" in 36-character pieces;
/// stores the offset just past it when offset is given.
bool findBeginDocument(int32_t* offset);

/// True when a document is loaded; otherwise prints the red
/// "You first need to load a .tex file!" and returns false.
bool requireDocument();
