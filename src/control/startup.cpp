#include "control/startup.h"

#include <atomic>
#include <iostream>

#include "cmdline/command_line.h"
#include "cmdline/file_glob.h"
#include "cmdline/option_parser.h"
#include "console/colours.h"
#include "console/messages.h"
#include "control/loading.h"
#include "control/program_version.h"
#include "control/prompt.h"
#include "control/session.h"
#include "control/setters.h"
#include "platform/signals.h"
#include "platform/system.h"
#include "platform/terminal.h"

namespace {

/// The start-up load's result when there was nothing to load, or the file
/// arguments could not be expanded.
constexpr int kNoDocumentExitCode = -1;
/// Without watching, the document was loaded but its build failed (or was
/// aborted): a script must be able to tell that from a build that worked.
constexpr int kBuildFailedExitCode = 4;

/// The session the console control handler reaches; set once it exists.
std::atomic<Session*> handlerSession{nullptr};

/// The program's one session. It is made before the console control
/// handler is installed, and the console lock before it, so that as the
/// process ends both outlive the handler's thread (statics go in reverse
/// order of their making).
Session& programSession() {
  consoleLock();
  static Session session;
  return session;
}

}  // namespace

void applyCommandLineOptions(Session& session, OptionParser& parser) {
  const OptionHandler apply = [&session](CommandId id, const std::string& value) {
    if (id == CommandId::Usage)
      printUsage(session.programName());
    else
      applyOption(session, id, value);
  };
  while (parser.next()) handleCommandLineOption(parser, apply);
}

const char* buildDate() {
  // The compiler writes "Mmm dd yyyy" with a blank before a one-digit day.
  return __DATE__;
}

bool consoleCtrlHandler(int) {
  Session* session = handlerSession.load();
  return session != nullptr && session->consoleCtrlHandler();
}

int runProgram(int argc, char** argv) {
  platform::initConsole();
  Session& session = programSession();
  handlerSession.store(&session);
  platform::installConsoleCtrlHandler(consoleCtrlHandler);
  session.setProgramName(programNameOf(argc > 0 && argv[0] ? argv[0] : "proofkiln"));
  session.setTitle("prompt");

  std::cout << '\n'
            << colourNormal << "Proofkiln " PK_VERSION_TEXT " by Velmora, " << buildDate()
            << "\n\n"
            << std::flush;

  const std::string gsview = platform::findGsview();
  session.update([&](Settings& s) { s.gsviewPath = gsview; });

  // The user's own defaults first: everything after overrides them.
  readUserSettings(session);

  OptionParser parser;
  parser.init(argc, argv, commandLineOptions);
  applyCommandLineOptions(session, parser);

  int exitCode = kNoDocumentExitCode;
  const int fileCount = parser.fileCount();
  if (fileCount == 0) {
    writeColoured(std::cout, colourYellow, "No input file specified.\n");
  } else {
    FileGlob list(true);
    char** files = parser.files();
    for (int i = 0; i < fileCount; ++i) {
      if (list.add(files[i]) != 0) {
        writeColoured(std::cout, colourBrightRed,
                      "Error while globbing files! Make sure that the given path is correct.\n");
        return kNoDocumentExitCode;
      }
    }
    int buildResult = 0;
    exitCode = loadDocument(session, list, session.snapshot().initialBuild, &buildResult);
    if (exitCode == LoadOk && buildResult != 0 && !session.snapshot().watch)
      exitCode = kBuildFailedExitCode;
  }
  // --allow is for the document named on the command line, loaded or not:
  // never for one loaded later at the prompt.
  session.update([](Settings& s) { s.allowPreferenceFile = false; });

  if (session.snapshot().watch) {
    if (exitCode == LoadOk) session.startWatcher();
    runPrompt(session);
  }
  std::cout << std::flush;
  return exitCode;
}
