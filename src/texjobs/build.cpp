#include "texjobs/build.h"

#include <mutex>
#include <string>

#include "console/colours.h"
#include "console/viewers.h"
#include "control/loading.h"
#include "control/settings.h"
#include "platform/files.h"
#include "platform/system.h"
#include "texjobs/compile.h"
#include "texjobs/format_file.h"
#include "texjobs/paths.h"
#include "texjobs/tools.h"
#include "watch/dependencies.h"
#include "watch/watcher.h"

platform::Event& buildAbortEvent() {
  static platform::Event event(platform::Event::Reset::Manual);
  return event;
}

RunControl buildRunControl(&buildAbortEvent(), false);
RunControl foregroundRunControl(new platform::Event(platform::Event::Reset::Manual), true);

namespace {

// startBuild is called by the main thread and by the watcher thread; one at
// a time, so that two changes never end up with two workers.
std::mutex& startMutex() {
  static std::mutex m;
  return m;
}

// Guards the worker pointer. Held only to copy or replace it, never while
// a thread is awaited.
std::mutex& workerMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<platform::Thread>& currentWorker() {
  static std::shared_ptr<platform::Thread> worker;
  return worker;
}

void setWorker(std::shared_ptr<platform::Thread> worker) {
  std::shared_ptr<platform::Thread> old;
  {
    std::lock_guard<std::mutex> lock(workerMutex());
    old = std::move(currentWorker());
    currentWorker() = std::move(worker);
  }
  // old is released here, outside the lock; it has ended by now.
}

// A file of the document in the auxiliary directory. auxPath already ends
// with a separator when there is no auxiliary directory.
std::string auxFile(const Settings& s, const std::string& suffix) {
  std::string dir = auxPath(s);
  if (!dir.empty() && !platform::isPathSeparator(dir.back())) dir += platform::kPathSeparator;
  return dir + s.documentName + suffix;
}

}  // namespace

bool startBuild(BuildJob job) {
  if (job == BuildJob::None) return false;
  if (!requireDocument()) return false;

  std::lock_guard<std::mutex> serialise(startMutex());
  // The job of the current worker; read and written under startMutex.
  static BuildJob currentJob = BuildJob::None;
  if (auto old = buildWorker()) {
    if (!old->hasEnded()) {
      buildAbortEvent().set();
      // Aborting a format build leaves no usable format behind: the build
      // that replaces it must make the format again, or every compilation
      // fails until the preamble changes once more.
      if (currentJob == BuildJob::FullCompile) job = BuildJob::FullCompile;
    }
    old->join();
  }
  currentJob = job;
  buildAbortEvent().reset();
  // The old worker stays the current one until the new one replaces it, so
  // that a waiter never sees "no worker" in between.
  auto worker = platform::Thread::start([job] { return buildWorkerMain(job); });
  const bool started = worker != nullptr;
  setWorker(std::move(worker));
  return started;
}

int runBuildJob(RunControl& runControl, BuildJob job, const Settings& s) {
  int result = 0;
  switch (job) {
    case BuildJob::None:
      return 0;
    case BuildJob::Compile:
      setConsoleTitle("recompiling...");
      result = compileDocument(runControl, s);
      break;
    case BuildJob::FullCompile:
      setConsoleTitle("recompiling...");
      result = createFormatFile(runControl, s);
      break;
  }
  if (result != 0) {
    setConsoleTitle("(errors) monitoring");
    return result;
  }

  switch (s.afterJob) {
    case AfterJob::Rest:
      break;
    case AfterJob::Dvips:
      result = runDvips(runControl, s, "");
      break;
    case AfterJob::Dvipng:
      result = runDvipng(runControl, s, "");
      break;
    case AfterJob::DvipsPdf:
      result = runDvipsPdf(runControl, s, "");
      break;
    case AfterJob::Custom:
      result = runCustomCommand(runControl, s, "");
      break;
  }

  // The viewer shows what the engine made, whatever the after-job did.
  refreshGsview();

  setConsoleTitle(result == 0 ? "monitoring" : "(errors) monitoring");
  return result;
}

int buildWorkerMain(BuildJob job) {
  // The whole build works on the settings as they were when it started; an
  // option changed at the prompt meanwhile applies to the next build.
  const Settings s = settingsSnapshot();
  const std::string aux = auxFile(s, ".aux");
  const std::string auxBackup = aux + ".bak";
  const std::string out = auxFile(s, ".out");
  const std::string outBackup = out + ".bak";

  // An aborted compilation leaves a truncated .aux (and .out) behind, which
  // would spoil the cross references of the next run: keep the last good
  // ones. Copies of files that do not exist yet simply fail.
  if (job == BuildJob::Compile) {
    platform::copyFileReplace(aux, auxBackup);
    platform::copyFileReplace(out, outBackup);
  }

  const int result = runBuildJob(buildRunControl, job, s);

  if (job == BuildJob::Compile && (result == -1 || !platform::pathExists(aux))) {
    platform::copyFileReplace(auxBackup, aux);
    platform::copyFileReplace(outBackup, out);
  }

  tryPrint(colourDarkCyan, watcherRunning() ? "kiln@>" : "kiln>");

  if (s.autoDependencies) updateDetectedDependencies(job == BuildJob::FullCompile, result == 0);
  return 0;
}

std::shared_ptr<platform::Thread> buildWorker() {
  std::lock_guard<std::mutex> lock(workerMutex());
  return currentWorker();
}

bool buildWorkerRunning() {
  auto worker = buildWorker();
  return worker && !worker->hasEnded();
}

void waitForBuildWorker() {
  for (;;) {
    auto worker = buildWorker();
    if (!worker || worker->isCurrentThread()) return;
    worker->join();
    // A build started meanwhile by the watcher replaced the worker: wait
    // for that one too.
    if (buildWorker() == worker) return;
  }
}

void stopBuildWorker() {
  std::lock_guard<std::mutex> serialise(startMutex());
  if (buildWorkerRunning()) buildAbortEvent().set();
  waitForBuildWorker();
  setWorker(nullptr);
}
