#pragma once
// Running a child process and waiting for it, with its output shown raw on
// the shared console or piped through the LaTeX output filter, and able to
// be aborted from another thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "control/settings.h"
#include "platform/event.h"
#include "platform/process.h"

/// Extra environment variables for one child, on top of the program's own.
using EnvironmentAdditions = platform::EnvironmentAdditions;

/// The record under which one thread runs children and others abort
/// them. It owns its abort event.
class RunControl {
public:
  RunControl() = default;
  RunControl(const RunControl&) = delete;
  RunControl& operator=(const RunControl&) = delete;

  /// Runs the command line (split by the Windows rules; no shell) and
  /// waits. Returns the child's exit code, -1 when aborted, or the system
  /// error code when it cannot be started (after the red
  /// "CreateProcess failed (...)" line). workingDirectory nullptr means the
  /// current directory. FilterMode::Raw shares the console and holds the
  /// console lock for the run; any other mode pipes stdout and stderr
  /// through the LaTeX output filter. An abort is used up by the run it
  /// ends: the abort event is cleared at the end of every run.
  ///
  /// A child that a signal ends (Windows: an exception) did not finish its
  /// work: that is said in bright red with the signal's name once its
  /// output is shown, and the result is nonzero (POSIX: 128 + the signal;
  /// Windows: the exception code). endSignal, when given, receives the
  /// signal or exception code, or 0 when the child ended by itself (or
  /// was aborted, or never started).
  int run(const std::string& commandLine, const std::string* workingDirectory,
          FilterMode filterMode, const EnvironmentAdditions& environment = {},
          unsigned long* endSignal = nullptr);

  /// As run(), for a child that was started ahead of time with its output
  /// piped and now waits on its input (a standby engine): it is owned from
  /// here, its output goes through the filter (filterMode is not Raw), and
  /// once the output is read, input is written to it. commandLine names it
  /// in messages. An abort pending already ends it at once.
  int runStarted(std::unique_ptr<platform::ChildProcess> child, const std::string& commandLine,
                 const std::string& input, FilterMode filterMode,
                 unsigned long* endSignal = nullptr);

  /// From any thread: ends the child running under this record, or, when
  /// none runs, the next one at once.
  void abort();
  /// Withdraws an abort that no run has used up.
  void clearAbort();
  /// True while an abort waits to be used up.
  bool abortPending();
  /// True from the start of run() until its child has ended.
  bool running() const;

private:
  platform::Event abortEvent_{platform::Event::Reset::Manual};
  std::atomic<bool> running_{false};
};
