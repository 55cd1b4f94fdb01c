#pragma once
// The watcher thread: change notifications on every directory the document
// depends on, digests to tell real edits, and the builds they ask for.

#include <memory>
#include <string>

#include "console/colours.h"
#include "platform/event.h"
#include "platform/thread.h"

/// Stops a running watcher, then starts a new one.
void startWatcher();
/// Signals the stop event and waits until the watcher has ended (the stop
/// event stays set until the next start).
void stopWatcher();
/// True when a watcher thread exists and has not ended.
bool watcherRunning();
/// The watcher started last, or nullptr.
std::shared_ptr<platform::Thread> watcherThread();
/// Forgets the ended watcher (quit).
void releaseWatcher();

platform::Event& watcherStopEvent();

/// The body of the watcher thread: 0 stopped, 1 no document, 2 the
/// external preamble cannot be opened.
int watcherMain();

/// Writes colour, text and dark cyan only when the console lock is free at
/// once; otherwise drops the text.
void tryPrint(ColourManipulator colour, const std::string& text);
