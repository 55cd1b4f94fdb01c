#include "console/viewers.h"

#include <iostream>
#include <mutex>

#include "console/colours.h"
#include "console/runner.h"
#include "control/loading.h"
#include "control/settings.h"
#include "platform/shell.h"
#include "platform/system.h"

namespace {

// The GSview this program started last, and its image window once found.
// The main thread replaces them; the build worker reads them for the
// refresh and may fill in the window.
struct GsviewState {
  std::mutex mutex;
  platform::DetachedProcess process;
  void* window = nullptr;
};

GsviewState& gsview() {
  static GsviewState state;
  return state;
}

void announce(const std::string& text) {
  ConsoleGuard guard(consoleLock());
  std::cout << colourBrightGreen << text;
}

void reportStartFailure(unsigned long code, const std::string& commandLine) {
  ConsoleGuard guard(consoleLock());
  std::cout << colourBrightRed << "CreateProcess failed (" << code << ") : " << commandLine << ".\n"
            << colourNormal;
}

int handOver(const std::string& verb, const std::string& file, const std::string& directory) {
  return static_cast<int>(platform::shellOpen(verb, file, directory));
}

int viewPsOrPdf(const std::string& extension) {
  if (!requireDocument()) return 0;
  const Settings s = settingsSnapshot();
  const std::string file = s.documentName + extension;
  return s.useGsview ? viewWithGsview(file) : viewWithDefault(file);
}

}  // namespace

int viewOutput() {
  return settingsSnapshot().outputExtension == ".pdf" ? viewPdf() : viewDvi();
}

int viewDvi() {
  if (!requireDocument()) return 0;
  const Settings s = settingsSnapshot();
  const std::string name = s.documentName + ".dvi";
  announce("-- view " + name + " ...\n");
  return handOver("open", s.documentDirectory + name, s.documentDirectory);
}

int viewPs() { return viewPsOrPdf(".ps"); }

int viewPdf() { return viewPsOrPdf(".pdf"); }

int viewWithDefault(const std::string& file) {
  const Settings s = settingsSnapshot();
  announce("-- view " + file + " ...\n");
  return handOver("open", s.documentDirectory + file, s.documentDirectory);
}

int viewWithGsview(const std::string& file) {
  const std::string commandLine = "\"" + settingsSnapshot().gsviewPath + "\" " + file;
  GsviewState& g = gsview();
  {
    std::lock_guard<std::mutex> lock(g.mutex);
    g.process = {};
    g.window = nullptr;
  }
  platform::DetachedProcess process;
  std::string shown;
  const unsigned long error = platform::startDetached(commandLine, false, &process, &shown);
  if (error != 0) {
    reportStartFailure(error, shown);
    return -1;
  }
  // The window rarely exists yet; the refresh after the next build looks
  // again.
  void* window = platform::findViewerWindow(process);
  std::lock_guard<std::mutex> lock(g.mutex);
  g.process = std::move(process);
  g.window = window;
  return 0;
}

int editDocument() {
  if (!requireDocument()) return 0;
  const Settings s = settingsSnapshot();
  announce("-- editing " + s.documentName + ".tex...\n");
  return handOver("open", s.documentPath, s.documentDirectory);
}

int exploreDocumentDirectory() {
  if (!requireDocument()) return 0;
  const Settings s = settingsSnapshot();
  announce("-- open directory " + s.documentDirectory + " ...\n");
  return handOver("", s.documentDirectory, "");
}

int runShellCommand(RunControl& runControl, const std::string& commandLine) {
  {
    ConsoleGuard guard(consoleLock());
    std::cout << colourBrightGreen << " Running shell command '" << commandLine << "'\n"
              << colourNormal;
  }
  return runControl.run(commandLine, nullptr, FilterMode::Raw);
}

bool spawnInstance(const std::vector<std::string>& words) {
  std::string commandLine =
      "\"" + platform::executablePath() + "\" -ini=" + settingsSnapshot().ini;
  for (std::size_t i = 1; i < words.size(); ++i) commandLine += " " + words[i];
  platform::DetachedProcess process;
  std::string shown;
  const unsigned long error = platform::startDetached(commandLine, true, &process, &shown);
  if (error != 0) {
    reportStartFailure(error, shown);
    return false;
  }
  return true;
}

void refreshGsview() {
  GsviewState& g = gsview();
  std::lock_guard<std::mutex> lock(g.mutex);
  if (g.process.processId == 0) return;
  if (g.window == nullptr) g.window = platform::findViewerWindow(g.process);
  platform::sendViewerRefresh(g.process, g.window);
}
