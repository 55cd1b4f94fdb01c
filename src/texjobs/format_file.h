#pragma once
// Precompiling the preamble into a format file.

#include <atomic>
#include <cstdint>
#include <string>

#include "control/settings.h"

class RunControl;

/// The format's name from the preamble name and the engine of s:
/// "PREAMBLENAME-INI".
std::string formatNameOf(const Settings& s);
/// Where the format named formatNameOf(s) is written: in the auxiliary
/// directory, with ".fmt".
std::string formatPathOf(const Settings& s);

/// Builds the format, then compiles against it. Returns the format run's
/// nonzero result, or compileDocument's. formatBuildRunning is set while
/// the format run lasts, however it ends.
int createFormatFile(RunControl& runControl, const Settings& s,
                     std::atomic<bool>& formatBuildRunning);

/// Searches the main file at path for "\begin{document}" in 36-character
/// pieces; stores the byte offset just past it when offset is given.
bool findBeginDocument(const std::string& path, int32_t* offset);

/// Whether a compilation against an internal preamble's format would
/// recognise the "\begin{document}" line of the main file (the line that
/// holds the "\begin{document}" ending just before preambleLength, or the
/// first one when that offset misses it): the format's line reader skips
/// every line that is not exactly that, with spaces and "%" ignored and a
/// tab ignored only at the start of the line or after "\begin". When it
/// would not, lineOut gets the offending line (without its line end).
bool beginDocumentLineRecognised(const std::string& mainFile, int32_t preambleLength,
                                 std::string* lineOut);

/// The yellow warning for such a line: names it and says how to make
/// precompilation work; the document is then compiled without a format.
void warnUnrecognisedBeginDocument(const std::string& line);
