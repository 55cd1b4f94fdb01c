#pragma once
// One run of the TeX engine over the main file.

#include <string>

#include "control/settings.h"

class RunControl;
class StandbyEngine;
class StandbyEngine;

/// 0 on success, -1 when aborted, otherwise the engine's exit code or a
/// system error code. The typeset output is moved beside the document
/// only when the engine ended by itself, errors or not: what an engine
/// that crashed or was killed leaves behind would replace a good document
/// with a broken one. endSignal, when given, receives the signal (Windows:
/// the exception code) that ended the engine, or 0. With
/// s.formatSuspended, or for an engine that dumps no format
/// (formatEngineOf), the preamble is read as a run without a format reads
/// it; such an engine's compilations also write the recorder file, whose
/// files of the document are added to the dependency list.
/// With standby, a standby engine started for exactly this command line
/// runs it instead of a fresh engine (texjobs/standby.h).
int compileDocument(RunControl& runControl, const Settings& s, unsigned long* endSignal = nullptr,
                    StandbyEngine* standby = nullptr);

/// The settings a compilation of s really runs with: without the format
/// when it is suspended or the engine dumps none.
Settings compiledAs(const Settings& s);
/// Whether the compilation keeps the engine's recorder file (an engine that
/// dumps no format, with dependency detection on).
bool recordsFilesRead(const Settings& s);

/// The pieces of a compilation's command line, in their order: the engine,
/// the auxiliary directory option (with its leading blank), the interaction
/// option (not here), the SyncTeX option and the engine arguments (each
/// followed by a blank), the format reference (empty without a format), and
/// the first input line, given in double quotes.
struct CompilationParts {
  std::string engine;
  std::string auxOption;
  std::string arguments;
  std::string formatReference;
  std::string input;
};
CompilationParts compilationParts(const Settings& s);

/// The command line with which compileDocument starts a fresh engine for
/// s (s.formatSuspended aside); no file is touched.
std::string compilationCommandLine(const Settings& s);

/// s for a compilation that reads the preamble itself, as a plain run of
/// the engine named by s.ini does: no format, and the preamble file is not
/// skipped.
Settings withoutFormat(const Settings& s);
