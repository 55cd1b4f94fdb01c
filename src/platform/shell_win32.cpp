#include "platform/shell.h"

namespace platform {

unsigned long shellOpen(const std::string&, const std::string&, const std::string&) { return 0; }

unsigned long startDetached(const std::string&, bool, DetachedProcess* process,
                            std::string*) {
  if (process) *process = {};
  return 2;
}

void* findViewerWindow(const DetachedProcess&) { return nullptr; }

void sendViewerRefresh(const DetachedProcess&, void*) {}

}  // namespace platform
