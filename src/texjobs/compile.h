#pragma once
// One run of the TeX engine over the main file.

#include "control/settings.h"

class RunControl;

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
int compileDocument(RunControl& runControl, const Settings& s, unsigned long* endSignal = nullptr);

/// s for a compilation that reads the preamble itself, as a plain run of
/// the engine named by s.ini does: no format, and the preamble file is not
/// skipped.
Settings withoutFormat(const Settings& s);
