#pragma once
// One run of the TeX engine over the main file.

struct RunControl;
struct Settings;

/// 0 on success, -1 when aborted, otherwise the engine's exit code or a
/// system error code.
int compileDocument(RunControl& runControl, const Settings& s);
