#pragma once
// The build pipeline: compile or full build, then the after-job and the
// viewer refresh.

#include <atomic>

#include "control/settings.h"

class Gsview;
class RunControl;
class StandbyEngine;
struct FormatReport;

/// What a build works with besides its settings. The objects outlive every
/// build that uses them.
struct BuildContext {
  /// Every child of the build runs, and is aborted, under it.
  RunControl& runControl;
  /// Set while the format file is being built (the watcher then starts no
  /// plain compilation).
  std::atomic<bool>& formatBuildRunning;
  /// Refreshed after each successful compilation.
  Gsview& gsview;
  /// When given, told what the build learned about the format.
  FormatReport* formatReport = nullptr;
  /// When given, a waiting standby engine that may run the compilations
  /// it matches.
  StandbyEngine* standby = nullptr;
};

/// The pipeline on the calling thread: sets the title states, compiles
/// (BuildJob::Compile, with the format where it can: compileUsingFormat)
/// or builds the format and compiles
/// (BuildJob::FullCompile), then runs the after-job and refreshes the
/// viewer. 0 on success, -1 when aborted, otherwise the failing step's
/// result; BuildJob::None does nothing and returns 0.
int runBuildJob(const BuildContext& context, BuildJob job, const Settings& s);
