#include "control/prompt.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cmdline/command_line.h"
#include "cmdline/file_glob.h"
#include "console/colours.h"
#include "console/messages.h"
#include "console/viewers.h"
#include "control/completion.h"
#include "control/loading.h"
#include "control/session.h"
#include "control/setters.h"
#include "platform/dialog.h"
#include "platform/system.h"
#include "platform/terminal_prompt.h"
#include "texjobs/cleanup.h"
#include "texjobs/tools.h"

namespace {

/// The prompt reads at most this many characters of a line at a time; the
/// rest of a longer line is read as the next command.
constexpr std::streamsize kLineBufferSize = 520;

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

void printRed(const std::string& text) { writeColoured(std::cout, colourBrightRed, text); }

void printGlobbingError() {
  printRed("Error while globbing files! Make sure that the given path is correct.\n");
}

CommandResult loadCommand(Session& session, OptionParser& parser) {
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
  if (loadDocument(session, list, BuildJob::None) == LoadOk && session.snapshot().watch)
    session.startWatcher();
  return CommandDone;
}

CommandResult buildCommand(Session& session, BuildJob job) {
  if (!session.startBuild(job)) return CommandDone;
  session.waitForBuildWorker();
  return CommandPromptShown;
}

void showPrompt(const Session& session) { tryPrint(colourDarkCyan, session.promptText()); }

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
  // A line piped from a Windows file, or typed on a terminal that sends
  // CR LF, ends with a CR that belongs to the line end.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

/// Lines typed at a terminal, edited with the line editor. It draws the
/// prompt itself, and again below any output that arrives meanwhile, so the
/// loop's own prompt and the worker's reprint are not needed.
class EditedLines {
public:
  explicit EditedLines(const Session& session)
      : session_(session),
        editor_(consoleLock(), platform::TerminalPrompt::defaultHistoryFile("proofkiln"), completePromptLine) {}

  /// Like readPromptLine: at most 519 characters, the rest of a longer
  /// line comes as the next line.
  bool read(std::string& line) {
    if (rest_.empty()) {
      const platform::TerminalPrompt::PromptText text = [this] { return std::string(session_.promptText()); };
      if (!editor_.readLine(text, rest_)) return false;
      if (!rest_.empty() && rest_.back() == '\r') rest_.pop_back();  // as readPromptLine
      if (rest_.empty()) {
        line.clear();
        return true;
      }
    }
    const std::size_t take = std::min<std::size_t>(rest_.size(), kLineBufferSize - 1);
    line = rest_.substr(0, take);
    rest_.erase(0, take);
    return true;
  }

private:
  const Session& session_;
  platform::TerminalPrompt editor_;
  std::string rest_;
};

}  // namespace

CommandResult executeCommand(Session& session, const std::string& line) {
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
  RunControl& foreground = session.foregroundRunControl();
  const auto id = static_cast<CommandId>(parser.optionId());

  switch (id) {
    case CommandId::Help: {
      ConsoleGuard guard(consoleLock());
      std::cout << colourNormal << kPromptHelpText << std::flush;
      break;
    }
    case CommandId::Usage: {
      ConsoleGuard guard(consoleLock());
      std::cout << colourNormal;
      printUsage(session.programName());
      std::cout << std::flush;
      break;
    }
    case CommandId::Bibtex: runBibtex(foreground, session.snapshot()); break;
    case CommandId::Makeindex: runMakeindex(foreground, session.snapshot(), words); break;
    case CommandId::Dvips: runDvips(foreground, session.snapshot(), words); break;
    case CommandId::DvipsPdf: runDvipsPdf(foreground, session.snapshot(), words); break;
    case CommandId::Dvipng: runDvipng(foreground, session.snapshot(), words); break;
    case CommandId::Ps2pdf: runPs2pdf(foreground, session.snapshot(), words); break;
    case CommandId::Run: runShellCommand(foreground, words); break;
    case CommandId::Compile: return buildCommand(session, BuildJob::Compile);
    case CommandId::FullCompile: return buildCommand(session, BuildJob::FullCompile);
    case CommandId::Ini:
    case CommandId::Watch:
    case CommandId::AuxDirectory:
    case CommandId::Preamble:
    case CommandId::AfterJob:
    case CommandId::Custom:
    case CommandId::CustomArgs:
    case CommandId::Gsview:
    case CommandId::Autodep:
    case CommandId::Filter:
    case CommandId::Synctex:
    case CommandId::Settle:
    case CommandId::Standby:
    case CommandId::Poll: applyOption(session, id, value); break;
    case CommandId::Pwd: printWorkingDocument(session); break;
    case CommandId::Allow: allowPreferenceFile(session); break;
    case CommandId::Quit: {
      ConsoleGuard guard(consoleLock());
      std::cout << colourNormal << std::flush;
      return CommandQuit;
    }
    case CommandId::Cleanup: cleanAuxDirectory(session.snapshot()); break;
    case CommandId::Edit: editDocument(session.snapshot()); break;
    case CommandId::View: viewOutput(session.snapshot(), session.gsview()); break;
    case CommandId::ViewDvi: viewDvi(session.snapshot()); break;
    case CommandId::ViewPs: viewPs(session.snapshot(), session.gsview()); break;
    case CommandId::ViewPdf: viewPdf(session.snapshot(), session.gsview()); break;
    case CommandId::Explorer: exploreDocumentDirectory(session.snapshot()); break;
    case CommandId::Load: return loadCommand(session, parser);
    case CommandId::Spawn:
      spawnInstance(std::vector<std::string>(command.words.begin() + 1, command.words.end()),
                    session.snapshot());
      break;
    default: return CommandFailed;
  }
  return CommandDone;
}

void printWorkingDocument(Session& session) {
  const Settings s = session.snapshot();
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

void runPrompt(Session& session) {
  CommandResult last = CommandDone;
  bool inputEnded = false;
  // Lines are edited only when the user sits at a terminal; from a pipe or
  // a file they are read as they come.
  std::unique_ptr<EditedLines> edited;
  if (platform::TerminalPrompt::available()) edited = std::make_unique<EditedLines>(session);
  for (;;) {
    session.waitForBuildWorker();
    std::string line;
    bool read;
    if (edited) {
      read = edited->read(line);
    } else {
      if (last != CommandPromptShown) showPrompt(session);
      read = readPromptLine(line);
    }
    if (!read) {
      // The input has ended: leave as "q" would.
      inputEnded = true;
      break;
    }
    last = executeCommand(session, line);
    if (last == CommandQuit) break;
  }
  // The watcher first, so that it starts no build while the worker stops.
  session.stopWatcher();
  session.buildWorker().stop();
  if (inputEnded) {
    // Put the colour back only now: a build the watcher started holds the
    // console for as long as its engine runs, and waiting for the console
    // before stopping that build could wait for ever.
    ConsoleGuard guard(consoleLock());
    std::cout << colourNormal << '\n' << std::flush;
  }
}
