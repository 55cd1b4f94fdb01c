#include "texjobs/compile.h"

#include <iostream>
#include <optional>
#include <string>

#include "console/colours.h"
#include "console/messages.h"
#include "console/runner.h"
#include "platform/files.h"
#include "platform/system.h"
#include "texjobs/distribution.h"
#include "texjobs/engines.h"
#include "texjobs/hooks.h"
#include "texjobs/paths.h"
#include "texjobs/recorder_file.h"
#include "texjobs/standby.h"
#include "texjobs/synctex.h"

namespace {

bool isAscii(const std::string& text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

Settings withoutFormat(const Settings& s) {
  Settings plain = s;
  plain.preambleKind = PreambleKind::None;
  plain.formatSuspended = false;
  return plain;
}

Settings compiledAs(const Settings& s) {
  // An engine that dumps no format reads its preamble itself.
  if ((s.formatSuspended || !formatEngineOf(s.ini)) && s.preambleKind != PreambleKind::None)
    return withoutFormat(s);
  return s;
}

bool recordsFilesRead(const Settings& s) { return s.autoDependencies && !formatEngineOf(s.ini); }

CompilationParts compilationParts(const Settings& s) {
  const char* formatEngine = formatEngineOf(s.ini);
  const bool useFormat = s.preambleKind != PreambleKind::None;
  const std::string engine = useFormat && formatEngine ? formatEngine : (useFormat ? "pdftex" : s.ini);

  // With an internal preamble the format already carries the hooks: they
  // are installed when its line reader reaches \begin{document}.
  std::string prefix;
  if (s.preambleKind != PreambleKind::Internal) {
    const std::string hook = dependencyHookCode(s, "#");
    if (!hook.empty()) prefix = "\\makeatletter " + hook + " \\makeatother ";
  }

  std::string auxOption;
  if (!s.auxDirectory.empty()) auxOption = auxDirectoryOption(s.auxDirectory);

  CompilationParts parts;
  parts.engine = engine;
  parts.auxOption = auxOption;
  parts.arguments = synctexOption(s) + engineArguments(s);
  if (recordsFilesRead(s)) parts.arguments += "-recorder ";
  if (useFormat) parts.formatReference = formatReference(s.formatName);
  // The name is given through \detokenize inside TeX code, so that the
  // bytes of a name outside ASCII are read as plain characters. A plain
  // name on the first line is read with the format's codes instead: the
  // formats made here read those bytes as plain characters, but LaTeX's
  // own make them active, which would cut such a name short.
  const std::string inputName = "\\input \\\"\\detokenize{" + s.documentName + ".tex}\\\" ";
  std::string input;
  if (!prefix.empty())
    input = prefix + " " + inputName;
  else if (!useFormat && !isAscii(s.documentName))
    input = inputName;  // the argument must begin with the backslash
  else
    input = s.documentName + ".tex";
  parts.input = input;
  return parts;
}

std::string compilationCommandLine(const Settings& s) {
  const CompilationParts parts = compilationParts(s);
  std::string commandLine = parts.engine + parts.auxOption + " -interaction=nonstopmode ";
  commandLine += parts.arguments;
  if (!parts.formatReference.empty()) commandLine += " " + parts.formatReference;
  commandLine += " \"" + parts.input + "\"";
  return commandLine;
}

int compileDocument(RunControl& runControl, const Settings& s, unsigned long* endSignal,
                    StandbyEngine* standby) {
  if (endSignal) *endSignal = 0;
  if (!documentThere(s)) return 0;
  const Settings plain = compiledAs(s);
  if (plain.preambleKind != s.preambleKind) return compileDocument(runControl, plain, endSignal, standby);

  if (!s.auxDirectory.empty()) {
    const std::string aux = auxPath(s);
    if (!platform::pathExists(aux)) platform::createDirectories(aux);  // the engine reports a failure
    prepareAuxSubdirectories(s);
  }
  // No format run reads the preamble of an engine that dumps none, so its
  // compilations keep the recorder file: the hooks cannot see a local file
  // read by \input without braces or by \openin.
  const bool recordFiles = recordsFilesRead(s);
  const std::string recorder = auxPath(s) + platform::kPathSeparator + s.documentName + ".fls";
  if (recordFiles && platform::pathExists(recorder)) platform::deleteFile(recorder);

  const std::string freshCommandLine = compilationCommandLine(s);
  std::optional<StandbyHandover> handover;
  if (standby) handover = standby->take(s, freshCommandLine);
  // The running line shows what really runs.
  const std::string commandLine = handover ? handover->form.commandLine : freshCommandLine;

  {
    ConsoleGuard guard(consoleLock());
    std::cout << colourBrightGreen << "-- Compilation of " << s.documentName << ".tex ...\n"
              << "[running '" << commandLine << "']\n"
              << colourNormal;
  }

  const TypesetOutputMarks marks = markTypesetOutput(s);
  unsigned long signal = 0;
  const int result =
      handover ? runControl.runStarted(std::move(handover->child), commandLine,
                                       handover->form.goLine, s.filterMode, &signal)
               : runControl.run(commandLine, nullptr, s.filterMode, {}, &signal);
  if (result == -1) return -1;
  if (signal != 0) {
    // The runner has said what ended it. What it left in the auxiliary
    // directory stays there; the document's last good output stays where
    // it is.
    if (endSignal) *endSignal = signal;
    return result;
  }

  if (recordFiles && platform::pathExists(recorder)) recordFilesRead(recorder, depPath(s), s);

  // Moved whatever the engine's exit code: a run with TeX errors still
  // typesets, and the viewer should show what it made.
  const unsigned long moveError = moveTypesetOutput(s, marks);

  if (!s.auxDirectory.empty()) {
    const std::string syncName = s.documentName + ".pdfsync";
    const std::string from = auxPath(s) + platform::kPathSeparator + syncName;
    if (platform::pathExists(from)) {
      if (unsigned long error = platform::moveFileReplace(from, s.documentDirectory + syncName)) {
        ConsoleGuard guard(consoleLock());
        std::cout << colourBrightRed
                  << "Cannot move .pdfsync file file (MoveFileEx failed with error code " << error
                  << ")\n"
                  << colourNormal;
        return static_cast<int>(error);
      }
    }
  }
  if (moveError != 0) return static_cast<int>(moveError);
  return result;
}
