#pragma once
// Running a child process and waiting for it, with its output shown raw on
// the shared console or piped through the LaTeX output filter, and able to
// be aborted from another thread.

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "control/settings.h"
#include "platform/event.h"
#include "platform/process.h"

/// Extra environment variables for one child, on top of the program's own.
using EnvironmentAdditions = platform::EnvironmentAdditions;

/// The record under which one thread runs children and others abort them.
struct RunControl {
  /// Signalling it aborts the child running under this record.
  platform::Event* abortEvent = nullptr;
  /// Set from the start of run() until its child has ended.
  std::atomic<bool> running{false};
  /// The record created abortEvent and deletes it at exit.
  bool ownsEvent = false;

  RunControl(platform::Event* event, bool owns) : abortEvent(event), ownsEvent(owns) {}
  ~RunControl();
  RunControl(const RunControl&) = delete;
  RunControl& operator=(const RunControl&) = delete;

  /// Runs the command line (split by the Windows rules; no shell) and
  /// waits. Returns the child's exit code, -1 when aborted, or the system
  /// error code when it cannot be started (after the red
  /// "CreateProcess failed (...)" line). workingDirectory nullptr means the
  /// current directory. FilterMode::Raw shares the console and holds the
  /// console lock for the run; any other mode pipes stdout and stderr
  /// through the LaTeX output filter. The abort event is reset at the end.
  int run(const std::string& commandLine, const std::string* workingDirectory,
          FilterMode filterMode, const EnvironmentAdditions& environment = {});
};
