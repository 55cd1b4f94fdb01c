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
/// recognise the "\begin{document}" line of the main file: the format's
/// line reader skips every line that is not exactly that (blanks and "%"
/// aside). When it would not, lineOut gets the offending line.
bool beginDocumentLineRecognised(const std::string& mainFile, int32_t preambleLength,
                                 std::string* lineOut);

/// The yellow warning for such a line: names it and says how to make
/// precompilation work; the document is then compiled without a format.
void warnUnrecognisedBeginDocument(const std::string& line);
