#pragma once
// Precompiling the preamble into a format file.

#include <cstdint>
#include <string>

struct RunControl;
struct Settings;

/// Sets Settings.formatName and formatPath from the preamble name, the
/// engine and the auxiliary directory (updates the global settings).
void updateFormatName();

/// Builds the format, then compiles against it. Returns the format run's
/// nonzero result, or compileDocument's.
int createFormatFile(RunControl& runControl, const Settings& s);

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
