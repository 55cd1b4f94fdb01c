#include "watch/dependencies.h"

void readDependencyFile(const std::string&, PathList&, const std::string&) {}
std::string absolutePath(const std::string& path, const std::string&) { return path; }
std::string relativePath(const std::string& target, const std::string&) { return target; }
PathEntry makePathEntry(const std::string& base, const std::string& path) {
  return PathEntry{absolutePath(path, base), 0};
}
void appendMissingEntries(PathList&, const PathList&) {}
bool dependencyListsDiffer(const PathList&, const PathList&) { return false; }
void updateDetectedDependencies(bool, bool) {}
bool formatFileUpToDate() { return true; }
int compareFileTimes(const std::string&, const std::string&) { return 6; }
platform::Event& dependencyChangeEvent() {
  static platform::Event event(platform::Event::Reset::Manual);
  return event;
}
