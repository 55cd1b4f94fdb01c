#include "control/startup.h"

#include <iostream>

#include "cmdline/command_line.h"
#include "cmdline/file_glob.h"
#include "cmdline/option_parser.h"
#include "console/colours.h"
#include "control/loading.h"
#include "control/prompt.h"
#include "control/settings.h"
#include "platform/signals.h"
#include "platform/system.h"
#include "platform/terminal.h"
#include "texjobs/build.h"
#include "watch/dependencies.h"
#include "watch/watcher.h"

namespace {

/// The start-up load's result when there was nothing to load, or the file
/// arguments could not be expanded.
constexpr int kNoDocumentExitCode = -1;

}  // namespace

const char* buildDate() {
  // The compiler writes "Mmm dd yyyy" with a blank before a one-digit day.
  return __DATE__;
}

bool consoleCtrlHandler(int) {
  if (buildWorkerRunning()) {
    buildAbortEvent().set();
    if (foregroundRunControl.running) foregroundRunControl.abortEvent->set();
    return true;
  }
  if (foregroundRunControl.running) {
    foregroundRunControl.abortEvent->set();
    return true;
  }
  return false;
}

int runProgram(int argc, char** argv) {
  platform::initConsole();
  platform::installConsoleCtrlHandler(consoleCtrlHandler);
  setProgramName(argc > 0 && argv[0] ? argv[0] : "proofkiln");
  setConsoleTitle("prompt");

  std::cout << '\n'
            << colourNormal << "Proofkiln Version 0.10 Build 46 by Velmora, " << buildDate()
            << "\n\n"
            << std::flush;

  const std::string gsview = platform::findGsview();
  updateSettings([&](Settings& s) { s.gsviewPath = gsview; });

  // The process-wide events and the console lock exist from here on.
  watcherStopEvent();
  dependencyChangeEvent();
  consoleLock();

  OptionParser parser;
  parser.init(argc, argv, commandLineOptions);
  while (parser.next()) handleCommandLineOption(parser);

  int exitCode = kNoDocumentExitCode;
  const int fileCount = parser.fileCount();
  if (fileCount == 0) {
    ConsoleGuard guard(consoleLock());
    std::cout << colourYellow << "No input file specified.\n" << colourNormal << std::flush;
  } else {
    FileGlob list(true);
    char** files = parser.files();
    for (int i = 0; i < fileCount; ++i) {
      if (list.add(files[i]) != 0) {
        ConsoleGuard guard(consoleLock());
        std::cout << colourBrightRed
                  << "Error while globbing files! Make sure that the given path is correct.\n"
                  << colourNormal << std::flush;
        return kNoDocumentExitCode;
      }
    }
    exitCode = loadDocument(list, settingsSnapshot().initialBuild);
  }

  if (settingsSnapshot().watch) {
    if (exitCode == LoadOk) startWatcher();
    runPrompt();
  }
  std::cout << std::flush;
  return exitCode;
}
