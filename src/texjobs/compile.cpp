#include "texjobs/compile.h"

#include <iostream>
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

int compileDocument(RunControl& runControl, const Settings& s, unsigned long* endSignal) {
  if (endSignal) *endSignal = 0;
  if (!documentThere(s)) return 0;
  // An engine that dumps no format reads its preamble itself.
  const char* formatEngine = formatEngineOf(s.ini);
  if ((s.formatSuspended || !formatEngine) && s.preambleKind != PreambleKind::None)
    return compileDocument(runControl, withoutFormat(s), endSignal);

  const bool useFormat = s.preambleKind != PreambleKind::None;
  const std::string engine = useFormat ? formatEngine : s.ini;

  // With an internal preamble the format already carries the hooks: they
  // are installed when its line reader reaches \begin{document}.
  std::string prefix;
  if (s.preambleKind != PreambleKind::Internal) {
    const std::string hook = dependencyHookCode(s, "#");
    if (!hook.empty()) prefix = "\\makeatletter " + hook + " \\makeatother ";
  }

  std::string auxOption;
  if (!s.auxDirectory.empty()) {
    auxOption = auxDirectoryOption(s.auxDirectory);
    const std::string aux = auxPath(s);
    if (!platform::pathExists(aux)) platform::createDirectories(aux);  // the engine reports a failure
    prepareAuxSubdirectories(s);
  }

  // No format run reads the preamble of an engine that dumps none, so its
  // compilations keep the recorder file: the hooks cannot see a local file
  // read by \input without braces or by \openin.
  const bool recordFiles = s.autoDependencies && !formatEngine;
  const std::string recorder = auxPath(s) + platform::kPathSeparator + s.documentName + ".fls";
  if (recordFiles && platform::pathExists(recorder)) platform::deleteFile(recorder);

  std::string commandLine = engine + auxOption + " -interaction=nonstopmode ";
  commandLine += synctexOption(s) + engineArguments(s);
  if (recordFiles) commandLine += "-recorder ";
  if (useFormat) commandLine += " " + formatReference(s.formatName);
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
  commandLine += " \"" + input + "\"";

  {
    ConsoleGuard guard(consoleLock());
    std::cout << colourBrightGreen << "-- Compilation of " << s.documentName << ".tex ...\n"
              << "[running '" << commandLine << "']\n"
              << colourNormal;
  }

  const TypesetOutputMarks marks = markTypesetOutput(s);
  unsigned long signal = 0;
  const int result = runControl.run(commandLine, nullptr, s.filterMode, {}, &signal);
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
