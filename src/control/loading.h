#pragma once
// Making a main .tex file the program's document.

#include "control/directives.h"
#include "control/settings.h"

class FileGlob;
class Session;

enum LoadResult : int { LoadOk = 0, LoadNoFile = 1, LoadNotTex = 2, LoadMissing = 3 };

/// The first entry is the main file, the others its dependencies. Stops the
/// watcher and the build worker, replaces the document in the session's
/// settings, and runs the build it decides on, on the calling thread under
/// the foreground run control, before returning. LoadOk whatever that
/// build's result, which goes to buildResult when given (0 when no build
/// was needed).
LoadResult loadDocument(Session& session, FileGlob& list, BuildJob requested,
                        int* buildResult = nullptr);

/// Applies the user's own settings file, $XDG_CONFIG_HOME/proofkiln/settings
/// (~/.config/proofkiln/settings without it; %APPDATA%\Proofkiln\settings
/// on Windows), when there is one: the lines of a preference file, all
/// trusted, as the command line is. Start-up calls it before the command
/// line's options, which, like the document's file and its directives,
/// override it.
void readUserSettings(Session& session);

/// The prompt's allow: records the loaded document's preference file, as
/// its contents are now, as allowed to run and choose programs, and runs
/// the lines of it that the load skipped.
void allowPreferenceFile(Session& session);
