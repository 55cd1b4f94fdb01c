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
