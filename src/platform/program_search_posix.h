#pragma once
// How the POSIX backend finds the program a command names. Every child it
// starts, waited for or detached, a dialog and the viewer are found by this
// one rule.

#include <string>

namespace platform {

/// The program a command's first word names. A name with a '/' is taken as
/// it is (a relative one against the current directory) and is only
/// required to exist; execve judges the rest. A bare name is searched in
/// the absolute directories of PATH (a built-in list when PATH is not set):
/// an empty or relative entry would mean the current directory, which is
/// the document's directory, and a document must never supply the programs
/// that are run on it. A file found there that is not executable is passed
/// over, as execvp does. Returns 0 and fills path, or ENOENT (EACCES when
/// only files that cannot be executed were found).
unsigned long findProgram(const std::string& name, std::string* path);

}  // namespace platform
