#pragma once
// The build worker thread: one build at a time, each started build
// aborting and waiting for the one under way.

#include <memory>
#include <mutex>

#include "console/runner.h"
#include "control/settings.h"
#include "platform/thread.h"

/// What the worker needs from the side it builds for. Called on the worker
/// thread.
class BuildClient {
public:
  virtual ~BuildClient() = default;
  /// The settings the build starting now works on to its end.
  virtual Settings settingsForBuild() = 0;
  /// Runs the pipeline (runBuildJob) for job under runControl.
  virtual int runJob(RunControl& runControl, BuildJob job, const Settings& s) = 0;
  /// The build has ended with result and its .aux and .out are restored;
  /// the worker ends right after.
  virtual void buildFinished(BuildJob job, int result, const Settings& s) = 0;
};

/// Owns the worker thread, its run control (whose event is the build abort
/// event) and the job under way. start and stop are serialised: two
/// threads asking at once never end up with two workers.
class BuildWorker {
public:
  explicit BuildWorker(BuildClient& client);
  /// Stops the build under way.
  ~BuildWorker();
  BuildWorker(const BuildWorker&) = delete;
  BuildWorker& operator=(const BuildWorker&) = delete;

  /// Aborts and waits for the build under way, then starts a worker for
  /// job. Aborting a FullCompile makes the new job a FullCompile: the
  /// aborted build left no usable format behind. False for BuildJob::None
  /// and when no thread could be started.
  bool start(BuildJob job);
  /// Aborts the build under way, waits for it and forgets the worker.
  void stop();
  /// Waits until the worker, and any that replaces it meanwhile, has
  /// ended. Returns at once on the worker thread itself.
  void wait();
  /// True while a worker runs.
  bool running() const;
  /// From any thread (Ctrl+C): aborts the child of the build under way.
  void abort();

  /// The run control of every build on the worker.
  RunControl& runControl() { return runControl_; }
  /// The worker started last, or nullptr. Waiting on it stays valid while
  /// start replaces the worker.
  std::shared_ptr<platform::Thread> thread() const { return slot_.get(); }

private:
  int main(BuildJob job);

  BuildClient& client_;
  RunControl runControl_;
  std::mutex startMutex_;
  BuildJob currentJob_ = BuildJob::None;  // under startMutex_
  platform::ThreadSlot slot_;
};
