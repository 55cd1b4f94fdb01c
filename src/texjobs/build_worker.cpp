#include "texjobs/build_worker.h"

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/system.h"
#include "texjobs/aux_backup.h"
#include "texjobs/paths.h"

namespace {

// A file of the document in the auxiliary directory. auxPath already ends
// with a separator when there is no auxiliary directory.
std::string auxFile(const Settings& s, const std::string& suffix) {
  std::string dir = auxPath(s);
  if (!dir.empty() && !platform::isPathSeparator(dir.back())) dir += platform::kPathSeparator;
  return dir + s.documentName + suffix;
}

}  // namespace

BuildWorker::BuildWorker(BuildClient& client) : client_(client) {}

BuildWorker::~BuildWorker() { stop(); }

bool BuildWorker::start(BuildJob job) {
  if (job == BuildJob::None) return false;
  // Called by the main thread and by the watcher thread; one at a time.
  std::lock_guard<std::mutex> serialise(startMutex_);
  if (auto old = slot_.get()) {
    if (!old->hasEnded()) {
      runControl_.abort();
      // Aborting a format build leaves no usable format behind: the build
      // that replaces it must make the format again, or every compilation
      // fails until the preamble changes once more.
      if (currentJob_ == BuildJob::FullCompile) job = BuildJob::FullCompile;
    }
    old->join();
  }
  currentJob_ = job;
  runControl_.clearAbort();
  // The old worker stays in the slot until the new one replaces it, so
  // that a waiter never sees "no worker" in between.
  auto worker = platform::Thread::start([this, job] { return main(job); });
  const bool started = worker != nullptr;
  slot_.replace(std::move(worker));
  return started;
}

void BuildWorker::stop() {
  std::lock_guard<std::mutex> serialise(startMutex_);
  if (slot_.running()) runControl_.abort();
  slot_.waitForEnd();
  slot_.replace(nullptr);
}

void BuildWorker::wait() { slot_.waitForEnd(); }

bool BuildWorker::running() const { return slot_.running(); }

void BuildWorker::abort() { runControl_.abort(); }

int BuildWorker::main(BuildJob job) {
  // The whole build works on the settings as they were when it started; an
  // option changed at the prompt meanwhile applies to the next build.
  const Settings s = client_.settingsForBuild();
  const std::string aux = auxFile(s, ".aux");

  // An aborted compilation leaves truncated auxiliary files behind (the
  // .aux, the table of contents, the chapters' .aux), which would spoil the
  // cross references of the next run: keep the last good ones. A format
  // build compiles too, and the build that replaces an aborted one is a
  // format build again, which would read what the abort emptied.
  const std::vector<std::string> backedUp = backUpAuxFiles(s);

  const int result = client_.runJob(runControl_, job, s);

  if (result == -1 || !platform::pathExists(aux)) restoreAuxFiles(backedUp);

  client_.buildFinished(job, result, s);
  return 0;
}
