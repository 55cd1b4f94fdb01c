#pragma once
// One run of the TeX engine over the main file.

#include "control/settings.h"

class RunControl;

/// 0 on success, -1 when aborted, otherwise the engine's exit code or a
/// system error code.
int compileDocument(RunControl& runControl, const Settings& s);
