#include "control/loading.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <vector>

#include "cmdline/file_glob.h"
#include "console/colours.h"
#include "console/messages.h"
#include "control/prompt.h"
#include "control/session.h"
#include "control/trust.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/terminal.h"
#include "texjobs/build.h"
#include "texjobs/distribution.h"
#include "texjobs/engines.h"
#include "texjobs/format_file.h"
#include "texjobs/paths.h"
#include "texjobs/settle.h"
#include "watch/dependencies.h"

namespace {

/// A line of the preference file or of the user's settings file. Both are
/// read at a load or before one, so neither may load a document (that load
/// would read the preference file again, without end), and only the user
/// at the command line or the prompt allows a preference file.
void runPreferenceLine(Session& session, const std::string& line, const std::string& file) {
  const ParsedCommand parsed = parseCommand(line);
  if (parsed.error == 0 && parsed.is(CommandId::Load)) {
    writeColoured(std::cout, colourYellow,
                  "Ignored in the " + file + " (it cannot load a document): '" + line + "'\n");
    return;
  }
  if (parsed.error == 0 && parsed.is(CommandId::Allow)) {
    writeColoured(std::cout, colourYellow,
                  "Ignored in the " + file +
                      " (only the command line and the prompt allow a preference file): '" +
                      line + "'\n");
    return;
  }
  executeCommand(session, line);
}

/// A directive comes with the document, and documents are downloaded and
/// shared: what it may do is decided by directiveAllowed.
void runDirective(Session& session, const std::string& command) {
  if (!directiveAllowed(parseCommand(command))) {
    writeColoured(std::cout, colourYellow,
                  "Refused document directive (a document may not run or choose programs): '" +
                      command + "'\n");
    return;
  }
  executeCommand(session, command);
}

/// The whole of a settings or preference file. A folder (or a pipe) of that
/// name opens, on some systems, as an empty file, or blocks: only a regular
/// file is read.
bool readCommandFile(const std::string& path, std::string& contents) {
  std::ifstream in;
  if (platform::isRegularFile(path)) in.open(platform::toFsPath(path), std::ios::binary);
  if (!in.is_open() || !in) return false;
  contents.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

std::vector<std::string> commandsOf(const std::string& contents) {
  std::istringstream in(contents);
  return preferenceCommands(in);
}

/// A line of someone else's file as the terminal should show it: its
/// control characters (a carriage return, an escape sequence) would move
/// the cursor, erase or recolour, and so make a line that runs a program
/// look like another. They are shown as ^M, ^[ and so on, and the C1
/// controls of UTF-8 as \u0080 to \u009f.
std::string visibleLine(const std::string& line) {
  static const char hex[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c < 0x20 || c == 0x7f) {
      text += '^';
      text += static_cast<char>(c ^ 0x40);
    } else if (c == 0xc2 && i + 1 < line.size() &&
               static_cast<unsigned char>(line[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(line[i + 1]) <= 0x9f) {
      const auto code = static_cast<unsigned char>(line[++i]);
      text += "\\u00";
      text += hex[code >> 4];
      text += hex[code & 0xf];
    } else {
      text += static_cast<char>(c);
    }
  }
  return text;
}

std::string quotedList(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines)
    text += (text.empty() ? "'" : ", '") + visibleLine(line) + "'";
  return text;
}

/// At a terminal: lists the risky lines and asks once whether to allow the
/// file. Anything but "y" or "yes", the end of the input included, is no.
bool askToAllow(const std::string& fileName, const std::vector<std::string>& risky) {
  {
    ConsoleGuard guard(consoleLock());
    std::cout << colourYellow << "The preference file " << fileName
              << " holds lines that run or choose programs:\n";
    for (const std::string& line : risky) std::cout << "  " << visibleLine(line) << '\n';
    std::cout << "Allow them, now and until the file changes? [y/N] " << colourNormal
              << std::flush;
  }
  // An end of input typed at an earlier question (Ctrl+D) leaves the stream
  // (and the C stream under it) at its end; the terminal reads on, so this
  // question gets its own answer.
  std::clearerr(stdin);
  std::cin.clear();
  std::string answer;
  if (!std::getline(std::cin, answer)) {
    std::clearerr(stdin);
    std::cin.clear();
    ConsoleGuard guard(consoleLock());
    std::cout << '\n' << std::flush;  // the cursor stood after the question
    return false;
  }
  std::string word;
  for (const char c : answer) {
    if (c == ' ' || c == '\t' || c == '\r') continue;
    word += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return word == "y" || word == "yes";
}

void reportAllowed(const std::string& path) {
  ConsoleGuard guard(consoleLock());
  std::cout << colourNormal << "-Preference file " << path
            << " allowed to run and choose programs, until it changes\n"
            << std::flush;
}

/// Whether the risky lines of the preference file at path, with those
/// contents, may run: the file is on the allow list, or the user allows it
/// now (--allow, or a yes at the terminal), which records it. Otherwise
/// one yellow line names what is skipped.
bool riskyLinesAllowed(Session& session, const std::string& path, const std::string& fileName,
                       const std::string& contents, const std::vector<std::string>& risky) {
  AllowList& list = session.allowList();
  const std::string digest = contentDigest(contents);
  const bool askedFor = session.snapshot().allowPreferenceFile;
  const AllowList::Lookup found = list.lookup(path, digest);
  if (found == AllowList::Lookup::Allowed) return true;
  if (found == AllowList::Lookup::NotAllowed) {
    const bool yes = askedFor || (!risky.empty() && platform::inputIsTerminal() &&
                                  askToAllow(fileName, risky));
    if (yes && list.record(path, digest)) {
      reportAllowed(path);
      return true;
    }
  }
  if (!risky.empty())
    writeColoured(std::cout, colourYellow,
                  "Skipped, as " + fileName + " is not allowed to run or choose programs: " +
                      quotedList(risky) +
                      ". Allow it with --allow or the prompt command allow.\n");
  return false;
}

void readPreferenceFile(Session& session, const std::string& path,
                        const std::string& documentName) {
  const std::string fileName = documentName + ".kiln";
  std::cout << "-Reading preference file " << fileName << "\n" << std::flush;
  std::string contents;
  if (!readCommandFile(path, contents)) {
    writeColoured(std::cout, colourBrightRed, "Cannot open preference file " + path + ".\n");
    return;
  }
  const std::vector<std::string> commands = commandsOf(contents);
  std::vector<bool> isRisky;
  std::vector<std::string> risky;
  for (const std::string& command : commands) {
    isRisky.push_back(preferenceLineIsRisky(parseCommand(command)));
    if (isRisky.back()) risky.push_back(command);
  }
  bool allowed = true;
  if (!risky.empty() || session.snapshot().allowPreferenceFile)
    allowed = riskyLinesAllowed(session, path, fileName, contents, risky);
  for (std::size_t i = 0; i < commands.size(); ++i)
    if (allowed || !isRisky[i]) runPreferenceLine(session, commands[i], "preference file");
}

void readDirectives(Session& session, const std::string& mainFile) {
  std::ifstream in(platform::toFsPath(mainFile));
  if (!in) {
    writeColoured(std::cout, colourBrightRed, "Cannot open .tex file " + mainFile + ".\n");
    return;
  }
  for (const std::string& command : documentDirectives(in)) runDirective(session, command);
}

/// The document's name goes into quoted arguments of the engine's and the
/// tools' command lines: a double quote would end the argument early, and a
/// leading '-' makes the engine read the name as one of its options.
bool nameIsSafeOnCommandLine(const std::string& fileName) {
  return fileName.find('"') == std::string::npos && !fileName.starts_with("-");
}

/// A format is referenced as "&NAME-latex" where the distribution knows no
/// other way, and a blank there ends the name.
bool nameHasBlank(const std::string& name) {
  return name.find_first_of(" \t") != std::string::npos;
}

PathEntry entryFor(const std::string& fullPath) {
  return PathEntry{fullPath, fileNamePart(fullPath)};
}

void printGreen(const std::string& text) {
  writeColoured(std::cout, colourBrightGreen, text, false);
}

/// Whether the output is older than the main file or a dependency, with the
/// reason printed. false means the output is current; a missing main file
/// is reported through mainMissing.
bool documentOutOfDate(const Settings& s, bool& mainMissing) {
  mainMissing = false;
  const std::string mainFile = s.documentDirectory + s.documentName + ".tex";
  const std::string output = s.documentDirectory + s.documentName + s.outputExtension;
  const int times = compareFileTimes(mainFile, output);
  if (times & 4) {
    writeColoured(std::cout, colourBrightRed, "File " + s.documentName + ".tex not found!\n");
    mainMissing = true;
    return false;
  }
  if (times & 2) {
    printGreen("+ " + s.documentName + s.outputExtension +
               " does not exist. Let's create it...\n");
    return true;
  }
  if (times == 1) {
    printGreen("+ the main .tex file has been modified since last run. Let's recompile...\n");
    return true;
  }
  bool outOfDate = false;
  for (const PathEntry& entry : s.manualDependencies) {
    if (compareFileTimes(entry.path, output) == 1) {
      printGreen("+ The file " + relativePath(entry.path, s.documentDirectory) +
                 ", on which the main .tex depends has been modified since last run. Let's "
                 "recompile...\n");
      outOfDate = true;
      break;
    }
  }
  for (const PathEntry& entry : s.detectedDependencies) {
    // What a settling build writes itself is no source: its last build
    // wrote it before the output, often within the same second.
    if (s.settle && isSettleProduct(s, entry.path)) continue;
    if (compareFileTimes(entry.path, output) == 1) {
      printGreen("+ The file " + entry.path +
                 ", on which the main .tex depends has been modified since last run. Let's "
                 "recompile...\n");
      outOfDate = true;
    }
  }
  return outOfDate;
}

/// With settling on: false, with the reason printed, when the last build
/// did not settle (it says so in its state, or its log asks for another
/// run), although the output is newer than the sources.
bool outputSettled(const Settings& s) {
  if (!s.settle) return true;
  const SettleState state = readSettleState(settleStatePath(s));
  if ((state.present && !state.settled) ||
      !logRerunReasons(platform::readWholeFile(compilationLogPath(s))).empty()) {
    printGreen("+ The output of " + s.documentName +
               ".tex had not settled at the end of the last run. Let's recompile...\n");
    return false;
  }
  return true;
}

/// For an engine that dumps no format, whose missing format cannot say so:
/// false, with the reason printed, when the last compilation was not made
/// by it (another engine's output, or no log to tell).
bool outputMadeByEngine(const Settings& s) {
  if (formatEngineOf(s.ini) || logWrittenBy(platform::readWholeFile(compilationLogPath(s)), s.ini))
    return true;
  printGreen("+ The last output of " + s.documentName + ".tex was not made by " + s.ini +
             ". Let's recompile...\n");
  return false;
}

/// Sets the preamble fields for the document just accepted.
void findPreamble(Session& session, const std::string& directory, const std::string& name,
                  const std::string& documentPath) {
  if (!session.snapshot().precompilePreamble) {
    session.update([](Settings& s) { s.preambleKind = PreambleKind::None; });
    return;
  }
  if (nameHasBlank(name) && !formatNameMayHoldBlanks()) {
    session.update([](Settings& s) { s.preambleKind = PreambleKind::None; });
    writeColoured(std::cout, colourYellow,
                  "Warning: the document name '" + name +
                      "' holds a blank, which a format file's name cannot hold. Rename the "
                      "document to precompile its preamble.\nPrecompilation mode deactivated!\n",
                  true);
    return;
  }
  auto setPreamble = [&session](PreambleKind kind, const std::string& file,
                                const std::string& base) {
    session.update([&](Settings& s) {
      s.preambleKind = kind;
      s.preambleFile = file;
      s.preambleName = base;
    });
  };
  if (platform::isRegularFile(directory + name + ".pre")) {
    setPreamble(PreambleKind::External, name + ".pre", name);
    return;
  }
  if (platform::isRegularFile(directory + "preamble.tex")) {
    setPreamble(PreambleKind::External, "preamble.tex", "preamble");
    return;
  }
  int32_t length = 0;
  if (findBeginDocument(documentPath, &length)) {
    // The end that the format made last was read up to, while it is there.
    setPreamble(PreambleKind::Internal, name + ".tex", name);
    session.updateFormatName();
    findPreambleEnd(session.snapshot(), &length);
    std::string line;
    if (!beginDocumentLineRecognised(documentPath, length, &line)) {
      // The format could not find where the document starts: compile the
      // whole file instead of running with a preamble that never ends.
      warnUnrecognisedBeginDocument(line);
      setPreamble(PreambleKind::None, "preamble.tex", "preamble");
      return;
    }
    session.update([&](Settings& s) { s.preambleLength = length; });
    return;
  }
  setPreamble(PreambleKind::None, "preamble.tex", "preamble");
  writeColoured(std::cout, colourYellow,
                "Warning: Preamble not found! (I have looked for a file " + name + ".pre and "
                    "preamble.tex and for an internal preamble delimited by "
                    "\\begin{document})\nPrecompilation mode deactivated!\n",
                false);
}

}  // namespace

LoadResult loadDocument(Session& session, FileGlob& list, BuildJob requested,
                        int* buildResult) {
  if (buildResult) *buildResult = 0;
  if (list.count() == 0) return LoadNoFile;
  const std::vector<std::string> entries = list.entries();

  std::string fullPath = platform::fullPath(entries[0]);
  if (fullPath.empty()) fullPath = entries[0];
  const std::size_t namePos = fileNamePart(fullPath);
  const std::string directory = fullPath.substr(0, namePos);
  const std::string fileName = fullPath.substr(namePos);
  const std::size_t dot = fileName.rfind('.');
  const std::string extension = dot == std::string::npos ? "" : fileName.substr(dot);
  if (extension.substr(0, 4) != ".tex") {
    writeColoured(std::cerr, colourBrightRed,
                  "Error: this file does not seem to be a TeX document!\n\n");
    return LoadNotTex;
  }
  const std::string name = fileName.substr(0, dot);
  if (!nameIsSafeOnCommandLine(fileName)) {
    writeColoured(std::cerr, colourBrightRed,
                  "Error: the file name '" + fileName +
                      "' cannot be given safely to the TeX engine (it holds a double quote or "
                      "begins with '-')!\n\n");
    return LoadNotTex;
  }
  // The watcher and a build it started read the document state that is
  // replaced from here on: stop them first. A successful load at the
  // prompt starts the watcher again.
  session.stopWatcher();
  session.buildWorker().stop();
  // The standby was started for the document that is being replaced.
  session.endStandby();

  session.update([&](Settings& s) {
    s.documentPath = fullPath;
    s.documentDirectory = directory;
    s.documentName = name;
  });
  session.setTitle("Initialization");
  std::cout << "-Main file: '" << fullPath << "'\n-Directory: " << directory << '\n'
            << std::flush;
  session.update([](Settings& s) {
    s.documentLoaded = false;
    s.formatSuspended = false;
    s.detectedDependencies.clear();
    s.preambleDependencies.clear();
    s.manualDependencies.clear();
  });

  const std::string preferenceFile = directory + name + ".kiln";
  if (platform::pathExists(preferenceFile))
    readPreferenceFile(session, preferenceFile, name);
  else
    readDirectives(session, fullPath);
  // --allow is for the document it was given with.
  session.update([](Settings& s) { s.allowPreferenceFile = false; });

  std::cout << (entries.size() > 1 ? "-Dependencies manually added:\n"
                                   : "-No additional dependency specified.\n")
            << std::flush;
  PathList manual;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) {
      std::printf("  %2d: '%s'\n", static_cast<int>(i), entries[i].c_str());
      std::fflush(stdout);
    }
    std::string path = i == 0 ? fullPath : platform::fullPath(entries[i]);
    if (path.empty()) path = entries[i];
    manual.push_back(entryFor(path));
  }
  session.update([&](Settings& s) { s.manualDependencies = manual; });

  platform::setCurrentDirectory(directory);

  findPreamble(session, directory, name, fullPath);

  BuildJob build = requested;
  session.updateFormatName();
  if (!session.formatFileUpToDate()) build = BuildJob::FullCompile;

  {
    const Settings s = session.snapshot();
    PathList detected;
    readDetectedDependencies(s, detected);
    session.update([&](Settings& t) { t.detectedDependencies = detected; });
  }

  if (build == BuildJob::None) {
    bool mainMissing = false;
    if (documentOutOfDate(session.snapshot(), mainMissing)) build = BuildJob::Compile;
    if (mainMissing) return LoadMissing;
    if (build == BuildJob::None && !outputSettled(session.snapshot())) build = BuildJob::Compile;
    if (build == BuildJob::None && !outputMadeByEngine(session.snapshot())) build = BuildJob::Compile;
  }

  session.update([](Settings& s) { s.documentLoaded = true; });
  // The watcher starts after the build: what the sources held before it
  // lets the watcher see an edit saved while the build ran.
  if (session.snapshot().watch) session.watcher().rememberSources();

  if (build != BuildJob::None) {
    if (build == BuildJob::FullCompile)
      printGreen("  Let's recreate the format file and then recompile " + name + ".tex.\n");
    FormatReport report;
    BuildContext context = session.foregroundBuild();
    context.formatReport = &report;
    const Settings s = session.snapshot();
    const int result = runBuildJob(context, build, s);
    session.keepFormatReport(s, report);
    session.updateDetectedDependencies(build == BuildJob::FullCompile || report.formatRun,
                                       result == 0);
    if (buildResult) *buildResult = result;
  }
  session.prepareStandby();
  return LoadOk;
}


void readUserSettings(Session& session) {
  const std::string directory = platform::userConfigDirectory("proofkiln");
  if (directory.empty()) return;
  const std::string path = directory + platform::kPathSeparator + "settings";
  if (!platform::pathExists(path)) return;
  std::cout << "-Reading settings file " << path << "\n" << std::flush;
  std::string contents;
  if (!readCommandFile(path, contents)) {
    writeColoured(std::cout, colourBrightRed, "Cannot open settings file " + path + ".\n");
    return;
  }
  for (const std::string& command : commandsOf(contents))
    runPreferenceLine(session, command, "settings file");
}

void allowPreferenceFile(Session& session) {
  if (!session.requireDocument()) return;
  const Settings s = session.snapshot();
  const std::string fileName = s.documentName + ".kiln";
  const std::string path = s.documentDirectory + fileName;
  if (!platform::pathExists(path)) {
    writeColoured(std::cout, colourYellow, "There is no preference file " + fileName + " to allow.\n");
    return;
  }
  std::string contents;
  if (!readCommandFile(path, contents)) {
    writeColoured(std::cout, colourBrightRed, "Cannot open preference file " + path + ".\n");
    return;
  }
  AllowList& list = session.allowList();
  const std::string digest = contentDigest(contents);
  const AllowList::Lookup found = list.lookup(path, digest);
  if (found == AllowList::Lookup::Allowed) {
    ConsoleGuard guard(consoleLock());
    std::cout << colourNormal << "-Preference file " << path << " is allowed already\n"
              << std::flush;
    return;
  }
  if (found == AllowList::Lookup::Unusable || !list.record(path, digest)) {
    // The list's own problem was told once already; this says what it
    // means for the command.
    writeColoured(std::cout, colourBrightRed,
                  "The preference file " + path +
                      " cannot be allowed: the list of allowed preference files cannot be "
                      "used.\n");
    return;
  }
  reportAllowed(path);
  // The other lines applied at the load; the ones skipped then apply now.
  for (const std::string& command : commandsOf(contents))
    if (preferenceLineIsRisky(parseCommand(command)))
      runPreferenceLine(session, command, "preference file");
}
