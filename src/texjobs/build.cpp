#include <mutex>  // platform/thread.h uses std::once_flag
#include "texjobs/build.h"

platform::Event& buildAbortEvent() {
  static platform::Event event(platform::Event::Reset::Manual);
  return event;
}
RunControl buildRunControl(&buildAbortEvent(), false);
RunControl foregroundRunControl(new platform::Event(platform::Event::Reset::Manual), true);

bool startBuild(BuildJob) { return false; }
int runBuildJob(RunControl&, BuildJob, const Settings&) { return 0; }
int buildWorkerMain(BuildJob) { return 0; }
std::shared_ptr<platform::Thread> buildWorker() { return nullptr; }
bool buildWorkerRunning() { return false; }
void waitForBuildWorker() {}
void stopBuildWorker() {}
