#include "control/settings.h"

#include <mutex>

namespace {
Settings& globalSettings() {
  static Settings s;
  return s;
}
std::mutex& settingsMutex() {
  static std::mutex m;
  return m;
}
}  // namespace

std::atomic<bool> formatBuildInProgress{false};

Settings settingsSnapshot() {
  std::lock_guard<std::mutex> lock(settingsMutex());
  return globalSettings();
}

void updateSettings(const std::function<void(Settings&)>& change) {
  std::lock_guard<std::mutex> lock(settingsMutex());
  change(globalSettings());
}

void setIni(const std::string&) {}
void setWatch(const std::string&) {}
void setAuxDirectory(const std::string&) {}
void setInitialBuild(const std::string&) {}
void setPreamble(const std::string&) {}
void setAfterJob(const std::string&) {}
void setCustomCommand(const std::string&) {}
void setCustomArgs(const std::string&) {}
void setGsview(const std::string&) {}
void setAutoDependencies(const std::string&) {}
void setFilter(const std::string&) {}
