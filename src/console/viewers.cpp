/*
 * Opens the document's output, source or folder, runs command lines and starts further instances
 * of the program. Operations that need a document check for one first and return 0 without it.
 * PostScript and PDF go either to the GSview object or to the desktop's opener, while DVI goes
 * only to the opener. The GSview object remembers the process it started so that a later refresh
 * can reach it, and a mutex guards that state between threads.
 */
#include "console/viewers.h"

#include <iostream>

#include "console/colours.h"
#include "console/messages.h"
#include "console/runner.h"
#include "platform/system.h"

namespace {

void announce(const std::string& text) {
  ConsoleGuard guard(consoleLock());
  std::cout << colourBrightGreen << text;
}

// The opener's error code becomes the result: 0 when the file was handed over, a system code such
// as ENOENT when not.
int handOver(const std::string& verb, const std::string& file, const std::string& directory) {
  return static_cast<int>(platform::shellOpen(verb, file, directory));
}

int viewPsOrPdf(const std::string& extension, const Settings& s, Gsview& gsview) {
  if (!documentThere(s)) return 0;
  const std::string file = s.documentName + extension;
  return s.useGsview ? viewWithGsview(file, s, gsview) : viewWithDefault(file, s);
}

}  // namespace

int Gsview::view(const std::string& file, const Settings& s) {
  const std::string commandLine = "\"" + s.gsviewPath + "\" " + file;
  {
    // The old viewer is forgotten before the new one starts. If the start fails, processId stays 0
    // and refresh() does nothing.
    std::lock_guard<std::mutex> lock(mutex_);
    process_ = {};
    window_ = nullptr;
  }
  platform::DetachedProcess process;
  std::string shown;
  // Started without holding the mutex, so that a refresh on the build worker need not wait for it.
  const unsigned long error = platform::startDetached(commandLine, false, &process, &shown);
  if (error != 0) {
    printStartFailure(static_cast<long long>(error), shown);
    return -1;
  }
  // The window rarely exists yet; the refresh after the next build looks
  // again.
  void* window = platform::findViewerWindow(process);
  std::lock_guard<std::mutex> lock(mutex_);
  process_ = std::move(process);
  window_ = window;
  return 0;
}

void Gsview::refresh() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (process_.processId == 0) return;
  // A window that was found is kept; a null one is looked for again at each refresh.
  if (window_ == nullptr) window_ = platform::findViewerWindow(process_);
  platform::sendViewerRefresh(process_, window_);
}

int viewOutput(const Settings& s, Gsview& gsview) {
  return s.outputExtension == ".pdf" ? viewPdf(s, gsview) : viewDvi(s);
}

int viewDvi(const Settings& s) {
  if (!documentThere(s)) return 0;
  const std::string name = s.documentName + ".dvi";
  announce("-- view " + name + " ...\n");
  return handOver("open", s.documentDirectory + name, s.documentDirectory);
}

int viewPs(const Settings& s, Gsview& gsview) { return viewPsOrPdf(".ps", s, gsview); }

int viewPdf(const Settings& s, Gsview& gsview) { return viewPsOrPdf(".pdf", s, gsview); }

int viewWithDefault(const std::string& file, const Settings& s) {
  announce("-- view " + file + " ...\n");
  return handOver("open", s.documentDirectory + file, s.documentDirectory);
}

int viewWithGsview(const std::string& file, const Settings& s, Gsview& gsview) {
  return gsview.view(file, s);
}

int editDocument(const Settings& s) {
  if (!documentThere(s)) return 0;
  announce("-- editing " + s.documentName + ".tex...\n");
  return handOver("open", s.documentPath, s.documentDirectory);
}

int exploreDocumentDirectory(const Settings& s) {
  if (!documentThere(s)) return 0;
  announce("-- open directory " + s.documentDirectory + " ...\n");
  // The folder itself is the thing to open, so no directory is given to start in.
  return handOver("", s.documentDirectory, "");
}

int runShellCommand(RunControl& runControl, const std::string& commandLine) {
  {
    // The lock covers only this message and is released before the command runs, however long that
    // takes.
    ConsoleGuard guard(consoleLock());
    std::cout << colourBrightGreen << " Running shell command '" << commandLine << "'\n"
              << colourNormal;
  }
  return runControl.run(commandLine, nullptr, FilterMode::Raw);
}

bool spawnInstance(const std::vector<std::string>& words, const Settings& s) {
  // With ini "latex" and the words s, other.tex, -filter=err this gives the quoted program path,
  // then -ini=latex other.tex -filter=err.
  std::string commandLine = "\"" + platform::executablePath() + "\" -ini=" + s.ini;
  for (std::size_t i = 1; i < words.size(); ++i) commandLine += " " + words[i];
  // Nothing is ever told to a new instance, so it need not stay our child.
  std::string shown;
  const unsigned long error = platform::startDetached(commandLine, true, nullptr, &shown);
  if (error != 0) {
    printStartFailure(static_cast<long long>(error), shown);
    return false;
  }
  return true;
}

void refreshGsview(Gsview& gsview) { gsview.refresh(); }
