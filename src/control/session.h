#pragma once
// The one owner of the process state.
//
// The session holds the settings store (the live Settings record and its
// mutex), the build worker, the watcher, the foreground run control, the
// GSview this program started and the flag of a format build under way.
// Only control/ writes the settings, through update(); everyone else gets a
// snapshot. The build worker and the watcher reach the session through
// their narrow client interfaces, and nothing below control/ knows it.
//
// Thread safety. The main thread changes the settings (setters, loading);
// the build worker renews the detected dependency lists when a build ends;
// the worker and the watcher take snapshots. The mutex is held only for the
// copy or the change: never while a child runs, a thread is awaited or the
// console lock is taken.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "console/runner.h"
#include "console/viewers.h"
#include "control/settings.h"
#include "control/trust.h"
#include "texjobs/build.h"
#include "texjobs/build_worker.h"
#include "texjobs/format_file.h"
#include "texjobs/standby.h"
#include "watch/watcher.h"

class Session final : private BuildClient, private WatcherClient {
public:
  Session();
  /// Stops the watcher, then the build worker.
  ~Session() override;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  /// A copy of the settings, taken under the mutex.
  Settings snapshot() const;
  /// Runs change on the settings under the mutex. Keep it short:
  /// assignments only, no output, no waiting.
  void update(const std::function<void(Settings&)>& change);

  /// The main thread's children (tools, the build at loading) run under it.
  RunControl& foregroundRunControl() { return foreground_; }
  /// Every build on the worker thread runs under it.
  RunControl& buildRunControl() { return worker_.runControl(); }
  BuildWorker& buildWorker() { return worker_; }
  Watcher& watcher() { return watcher_; }
  Gsview& gsview() { return gsview_; }
  /// The preference files the user allows to run and choose programs.
  AllowList& allowList() { return allowList_; }
  /// Set while the format file is being built, on whichever thread.
  std::atomic<bool>& formatBuildFlag() { return formatBuild_; }
  /// What a build on the main thread works with.
  BuildContext foregroundBuild() { return {foreground_, formatBuild_, gsview_, nullptr, &standby_}; }

  /// The engine that waits for the next compilation.
  StandbyEngine& standby() { return standby_; }
  /// Starts the standby for the next compilation of the settings as they
  /// are now (ending the one there), unless a build runs: its end starts
  /// one.
  void prepareStandby();
  /// Ends the waiting standby: a setting on its command line changed, or
  /// another document is loading. A new one follows with prepareStandby.
  void endStandby() { standby_.end(); }

  /// The file-name part of the program's first argument, for the usage
  /// text.
  const std::string& programName() const { return programName_; }
  void setProgramName(const std::string& name) { programName_ = name; }

  /// True when a document is loaded; otherwise prints the red
  /// "You first need to load a .tex file!" and returns false.
  bool requireDocument() const;
  /// Aborts and waits for the build under way, then starts a worker for
  /// job. False for BuildJob::None, without a document (after the red
  /// message) and when no worker could be started.
  bool startBuild(BuildJob job);
  /// Waits until the build worker has ended.
  void waitForBuildWorker() { worker_.wait(); }
  /// Stops a running watcher, then starts a new one.
  void startWatcher() { watcher_.start(); }
  /// Stops the watcher and waits for it.
  void stopWatcher() { watcher_.stop(); }
  /// The prompt for the watcher's state: "kiln@>" while it runs, "kiln>".
  const char* promptText() const;

  /// Sets the format's name and path from the preamble and the engine.
  void updateFormatName();
  /// Prints the preamble lines, stores the preamble list it read, and says
  /// whether the format file can be used as it is.
  bool formatFileUpToDate();
  /// After a build: stores the renewed lists when they changed and, with
  /// watching on, tells the watcher; true when it did. Lists read for a
  /// document that is no longer loaded are dropped.
  bool updateDetectedDependencies(bool preambleRebuilt, bool buildSucceeded);

  /// Keeps with the document of s what its build learned about the format:
  /// whether compilations go without it for now, and where the internal
  /// preamble ends when its format run found that end elsewhere (the
  /// watcher is told too). A document loaded meanwhile is left alone.
  void keepFormatReport(const Settings& s, const FormatReport& report);

  /// Ctrl+C and the other console control events: while a build or a
  /// foreground child runs, aborts it and returns true; otherwise false,
  /// so that the default action ends the process.
  bool consoleCtrlHandler();

  /// setConsoleTitle with the current settings.
  void setTitle(const std::string& state);

private:
  Settings settingsForBuild() override { return snapshot(); }
  int runJob(RunControl& runControl, BuildJob job, const Settings& s) override;
  void buildFinished(BuildJob job, int result, const Settings& s) override;
  Settings watchedSettings() override { return snapshot(); }
  void requestBuild(BuildJob job) override { startBuild(job); }
  bool formatBuildRunning() override { return formatBuild_.load(); }

  mutable std::mutex settingsMutex_;
  Settings settings_;
  std::atomic<bool> formatBuild_{false};
  // Serialises prepareStandby (the main thread) with starting a build (the
  // watcher's thread too).
  std::mutex standbyStartMutex_;
  // Set as the session ends: the last build starts no standby.
  std::atomic<bool> closing_{false};
  // Whether the worker's build ran the format: written by runJob and read
  // by buildFinished, one after the other on the same worker thread, and
  // workers never overlap.
  bool workerFormatRun_ = false;
  Gsview gsview_;
  AllowList allowList_;
  RunControl foreground_;
  std::string programName_;
  // Before the worker: a build may hand a compilation to it until the
  // worker has stopped.
  StandbyEngine standby_;
  // Last, so that they go first; the destructor stops both before that.
  BuildWorker worker_{*this};
  Watcher watcher_{*this};
};
