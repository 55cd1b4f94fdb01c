#include "control/prompt.h"

#include <iostream>
#include <vector>

#include "cmdline/command_line.h"
#include "cmdline/file_glob.h"
#include "console/colours.h"
#include "console/viewers.h"
#include "control/loading.h"
#include "control/settings.h"
#include "platform/cmdsplit.h"
#include "platform/dialog.h"
#include "platform/system.h"
#include "texjobs/build.h"
#include "texjobs/cleanup.h"
#include "texjobs/tools.h"
#include "watch/watcher.h"

const OptionRow interactiveCommands[] = {
    {7, "-?", ArgNone},
    {7, "-h", ArgNone},
    {7, "-help", ArgNone},
    {0, "-u", ArgNone},
    {0, "-usage", ArgNone},
    {11, "-b", ArgNone},
    {11, "-bibtex", ArgNone},
    {12, "-mi", ArgNone},
    {12, "-makeindex", ArgNone},
    {13, "-d", ArgNone},
    {13, "-dvips", ArgNone},
    {14, "-dvipspdf", ArgNone},
    {15, "-dvipng", ArgNone},
    {16, "-r", ArgNone},
    {16, "-run", ArgNone},
    {20, "-p", ArgNone},
    {20, "-ps2pdf", ArgNone},
    {8, "-c", ArgNone},
    {8, "-compile", ArgNone},
    {9, "-f", ArgNone},
    {9, "-fullcompile", ArgNone},
    {2, "-watch", ArgCombined},
    {3, "-aux-directory", ArgCombined},
    {32, "-filter", ArgCombined},
    {1, "-ini", ArgCombined},
    {5, "-preamble", ArgCombined},
    {31, "-autodep", ArgCombined},
    {6, "-afterjob", ArgCombined},
    {17, "-custom", ArgCombined},
    {18, "-custom_args", ArgCombined},
    {30, "-gsview", ArgCombined},
    {19, "-pwd", ArgNone},
    {10, "-q", ArgNone},
    {10, "-quit", ArgNone},
    {10, "-exit", ArgNone},
    {26, "-cleanup", ArgNone},
    {26, "-cu", ArgNone},
    {21, "-e", ArgNone},
    {21, "-edit", ArgNone},
    {22, "-v", ArgNone},
    {22, "-view", ArgNone},
    {27, "-vi", ArgNone},
    {27, "-viewdvi", ArgNone},
    {28, "-vs", ArgNone},
    {28, "-viewps", ArgNone},
    {29, "-vf", ArgNone},
    {29, "-viewpdf", ArgNone},
    {23, "-x", ArgNone},
    {23, "-explorer", ArgNone},
    {24, "-l", ArgNone},
    {24, "-load", ArgNone},
    {25, "-s", ArgNone},
    {25, "-spawn", ArgNone},
    {-1, nullptr, ArgNone},
};

const char* const kPromptHelpText =
    "The following commands are available:\n"
    "Latex related commands:\n"
    "  b[ibtex]           build the bibliography file using bibtex\n"
    "  c[compile]         compile the .tex file using the precompiled preamble\n"
    "  d[vips]            DVI -> PS conversion\n"
    "  dvipspdf           DVI -> PS -> PDF conversion\n"
    "  dvipng             DVI -> PNG conversion\n"
    "  f[ullcompile]      compile the preamble and the .tex file\n"
    "  mi|makeindex       build the index file using makeindex\n"
    "  p[s2pdf]           PS -> PDF conversion\n"
    "  v[iew]             view the output file (DVI or PDF depending on ini value)\n"
    "  vi|viewdvi         view the DVI file\n"
    "  vs|viewps          view the PS file\n"
    "  vf|viewpdf         view the PDF file\n"
    "File managment commands:\n"
    "  cu|cleanup         cleanup the files in the auxiliaray directory\n"
    "  e[dit]             edit the .tex file\n"
    "  l[oad] [file.tex]  change the active tex document\n"
    "  pwd                print working document/directory\n"
    "  s[pawn] [file.tex] spawn a new proofkiln process\n"
    "  x|explore          explore the folder containing the .tex file\n"
    "Others:\n"
    "  h[elp]             show this message\n"
    "  q[uit]             quit the program\n"
    "  r[un] COMMANDLINE  execute a shell command\n"
    "  u[sage]            show the help on command line parameters usage\n"
    "\n"
    "Options can be configured using the following commands:\n"
    "  afterjob={rest|dvips|dvipng|dvipspdf|custom}\n"
    "          job to be executed after latex compilation\n"
    "  autodep={yes|no}   automatic dependency detection\n"
    "  aux-directory=DIR\n"
    "          Use DIR as the directory to write auxiliary files to.\n"
    "  custom=\"COMMAND LINE\"\n"
    "          custom command to execute when afterjob is set to custom\n"
    "  custom_args=arguments\n"
    "          custom arguments to be passed to the TeX engine\n"
    "  filter={highlight|raw|err|warn|err+warn}\n"
    "          error messages filter mode (highlight by default)\n"
    "  gsview={yes|no}\n"
    "          view PS/PDF with GSView and send auto-refresh notifications\n"
    "  ini=inifile        initial format file (default to latex)\n"
    "  preamble={yes|no}  preamble precompilation (requires a file reload)\n"
    "  watch={yes|no}     activation of the file modification watching\n"
    "\n";

namespace {

/// The prompt reads at most this many characters of a line at a time; the
/// rest of a longer line is read as the next command.
constexpr std::streamsize kLineBufferSize = 520;

/// One typed line as the parser sees it: "dummy -" and the line, split by
/// the platform's rules. The parser reorders and edits argv in place, so
/// the words keep their own copies.
struct CommandWords {
  explicit CommandWords(const std::string& line)
      : words(platform::splitCommandLine("dummy -" + line)), storage(words) {
    for (std::string& w : storage) argv.push_back(w.data());
    argv.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(argv.size()) - 1; }

  std::vector<std::string> words;    // as split, never edited
  std::vector<std::string> storage;  // what the parser works on
  std::vector<char*> argv;
};

const char* errorMessage(int code) {
  switch (code) {
    case OptUnrecognized: return "Unrecognized command";
    case ArgNotAccepted: return "This command does not accept argument";
    case ArgWrongForm: return "Invalid argument format";
    case ArgMissing: return "Required argument is missing";
    default: return "Unknown error";
  }
}

void reportParseError(const OptionParser& parser) {
  std::string shown = parser.optionText() ? parser.optionText() : "";
  if (parser.lastError() == OptUnrecognized && !shown.empty() && shown.front() == '-')
    shown.erase(0, 1);
  if (shown.empty()) return;
  ConsoleGuard guard(consoleLock());
  std::cout << colourBrightRed << errorMessage(parser.lastError()) << ": '" << shown
            << "' (use help to get command line help)" << colourNormal << '\n'
            << std::flush;
}

/// Every word after the command word, each followed by one blank.
std::string wordsAfterCommand(const CommandWords& command) {
  std::string joined;
  for (std::size_t i = 2; i < command.words.size(); ++i) joined += command.words[i] + ' ';
  return joined;
}

void printRed(const std::string& text) {
  ConsoleGuard guard(consoleLock());
  std::cout << colourBrightRed << text << colourNormal << std::flush;
}

void printGlobbingError() {
  printRed("Error while globbing files! Make sure that the given path is correct.\n");
}

CommandResult loadCommand(OptionParser& parser) {
  // Only the file arguments count: options on the rest of the line, and
  // their errors, are passed over.
  while (parser.next()) {
  }
  FileGlob list(false);
  if (parser.fileCount() > 0) {
    if (list.addAll(parser.fileCount(), parser.files()) != 0) {
      printGlobbingError();
      return CommandDone;
    }
  } else {
    const std::optional<std::string> chosen = platform::askForFileToOpen(findConsoleWindow());
    if (!chosen) {
      printRed("No input file specified!\n");
      return CommandDone;
    }
    if (list.add(chosen->c_str()) != 0) {
      printGlobbingError();
      return CommandDone;
    }
  }
  if (loadDocument(list, BuildJob::None) == LoadOk && settingsSnapshot().watch) startWatcher();
  return CommandDone;
}

CommandResult buildCommand(BuildJob job) {
  if (!startBuild(job)) return CommandDone;
  waitForBuildWorker();
  return CommandPromptShown;
}

void showPrompt() {
  std::unique_lock<std::recursive_mutex> lock(consoleLock(), std::try_to_lock);
  if (!lock.owns_lock()) return;
  std::cout << colourDarkCyan << (watcherRunning() ? "kiln@>" : "kiln>") << colourDarkCyan
            << std::flush;
}

/// One line of console input, at most 519 characters. false when the input
/// has ended or failed for good.
bool readPromptLine(std::string& line) {
  char buffer[kLineBufferSize];
  buffer[0] = '\0';
  std::cin.getline(buffer, kLineBufferSize);
  // Nothing read and the stream failed: the input has ended, or it cannot
  // be read any more. Either way another attempt would fail at once.
  if (std::cin.bad() || (std::cin.gcount() == 0 && std::cin.fail())) return false;
  if (std::cin.fail() && !std::cin.eof()) std::cin.clear();  // the rest comes next
  line = buffer;
  return true;
}

}  // namespace

ParsedCommand parseCommand(const std::string& line) {
  CommandWords command(line);
  OptionParser parser;
  parser.init(command.argc(), command.argv.data(), interactiveCommands);
  ParsedCommand parsed;
  if (!parser.next()) {
    parsed.error = OptUnrecognized;
    return parsed;
  }
  parsed.error = parser.lastError();
  parsed.id = parser.optionId();
  if (parser.optionArg()) {
    parsed.hasValue = true;
    parsed.value = parser.optionArg();
  }
  return parsed;
}

CommandResult executeCommand(const std::string& line) {
  CommandWords command(line);
  OptionParser parser;
  parser.init(command.argc(), command.argv.data(), interactiveCommands);
  if (!parser.next()) return CommandFailed;
  if (parser.lastError() != 0) {
    reportParseError(parser);
    return CommandFailed;
  }
  const std::string value = parser.optionArg() ? parser.optionArg() : "";
  const std::string words = wordsAfterCommand(command);

  switch (parser.optionId()) {
    case 7: {
      ConsoleGuard guard(consoleLock());
      std::cout << colourNormal << kPromptHelpText << std::flush;
      break;
    }
    case 0: {
      ConsoleGuard guard(consoleLock());
      std::cout << colourNormal;
      printUsage();
      std::cout << std::flush;
      break;
    }
    case 11: runBibtex(foregroundRunControl, settingsSnapshot()); break;
    case 12: runMakeindex(foregroundRunControl, settingsSnapshot(), words); break;
    case 13: runDvips(foregroundRunControl, settingsSnapshot(), words); break;
    case 14: runDvipsPdf(foregroundRunControl, settingsSnapshot(), words); break;
    case 15: runDvipng(foregroundRunControl, settingsSnapshot(), words); break;
    case 20: runPs2pdf(foregroundRunControl, settingsSnapshot(), words); break;
    case 16: runShellCommand(foregroundRunControl, words); break;
    case 8: return buildCommand(BuildJob::Compile);
    case 9: return buildCommand(BuildJob::FullCompile);
    case 1: setIni(value); break;
    case 2: setWatch(value); break;
    case 3: setAuxDirectory(value); break;
    case 5: setPreamble(value); break;
    case 6: setAfterJob(value); break;
    case 17: setCustomCommand(value); break;
    case 18: setCustomArgs(value); break;
    case 30: setGsview(value); break;
    case 31: setAutoDependencies(value); break;
    case 32: setFilter(value); break;
    case 19: printWorkingDocument(); break;
    case 10: {
      ConsoleGuard guard(consoleLock());
      std::cout << colourNormal << std::flush;
      return CommandQuit;
    }
    case 26: cleanAuxDirectory(); break;
    case 21: editDocument(); break;
    case 22: viewOutput(); break;
    case 27: viewDvi(); break;
    case 28: viewPs(); break;
    case 29: viewPdf(); break;
    case 23: exploreDocumentDirectory(); break;
    case 24: return loadCommand(parser);
    case 25:
      spawnInstance(std::vector<std::string>(command.words.begin() + 1, command.words.end()));
      break;
    default: return CommandFailed;
  }
  return CommandDone;
}

void printWorkingDocument() {
  const Settings s = settingsSnapshot();
  ConsoleGuard guard(consoleLock());
  std::cout << colourNormal;
  if (!s.documentDirectory.empty() && !s.documentName.empty()) {
    std::cout << "Current directory: " << s.documentDirectory << '\n'
              << "Current document: " << s.documentName << ".tex\n";
  } else {
    std::cout << "Current directory: " << platform::currentDirectory() << '\n'
              << "No document opened.\n";
  }
  std::cout << std::flush;
}

void runPrompt() {
  CommandResult last = CommandDone;
  bool inputEnded = false;
  for (;;) {
    waitForBuildWorker();
    if (last != CommandPromptShown) showPrompt();
    std::string line;
    if (!readPromptLine(line)) {
      // The input has ended: leave as "q" would.
      inputEnded = true;
      break;
    }
    last = executeCommand(line);
    if (last == CommandQuit) break;
  }
  // The watcher first, so that it starts no build while the worker stops.
  stopWatcher();
  releaseWatcher();
  stopBuildWorker();
  if (inputEnded) {
    // Put the colour back only now: a build the watcher started holds the
    // console for as long as its engine runs, and waiting for the console
    // before stopping that build could wait for ever.
    ConsoleGuard guard(consoleLock());
    std::cout << colourNormal << '\n' << std::flush;
  }
}
