#include "watch/watcher.h"

void startWatcher() {}
void stopWatcher() {}
bool watcherRunning() { return false; }
std::shared_ptr<platform::Thread> watcherThread() { return nullptr; }
void releaseWatcher() {}
platform::Event& watcherStopEvent() {
  static platform::Event event(platform::Event::Reset::Manual);
  return event;
}
int watcherMain() { return 0; }
void tryPrint(ColourManipulator, const std::string&) {}
