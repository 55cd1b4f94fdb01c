#pragma once
// The build pipeline and the build worker thread.

#include <memory>

#include "console/runner.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "texjobs/build_job.h"

struct Settings;

/// Aborts the build worker's child; reset by startBuild.
platform::Event& buildAbortEvent();
/// Every build on the build worker thread runs under it.
extern RunControl buildRunControl;
/// The main thread's jobs run under it.
extern RunControl foregroundRunControl;

/// Aborts and waits for the build under way, then starts a worker for the
/// job. Serialised. True when a worker was started.
bool startBuild(BuildJob job);

/// The pipeline on the calling thread: compile or full build, then the
/// after-job and the viewer refresh; sets the title states.
int runBuildJob(RunControl& runControl, BuildJob job, const Settings& s);

/// The body of the build worker thread.
int buildWorkerMain(BuildJob job);

/// The worker started last, or nullptr. Waiting on the returned pointer
/// stays valid while startBuild replaces the worker.
std::shared_ptr<platform::Thread> buildWorker();
/// True when a worker exists and has not ended.
bool buildWorkerRunning();
/// Waits until the current worker (and any that replaces it meanwhile)
/// has ended.
void waitForBuildWorker();
/// Signals the abort event, waits for the worker and forgets it.
void stopBuildWorker();
