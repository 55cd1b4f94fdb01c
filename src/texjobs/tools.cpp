#include "texjobs/tools.h"

#include <iostream>

#include "console/colours.h"
#include "console/messages.h"
#include "console/runner.h"
#include "platform/cmdsplit.h"
#include "platform/system.h"
#include "texjobs/distribution.h"

namespace {

// A file name as one word of a command line: quoted when it holds a blank.
std::string word(const std::string& name) { return platform::quoteCommandLineWord(name); }

// Under the console lock held by the caller.
void announce(const std::string& text) { std::cout << colourBrightGreen << text; }

void showRunning(const std::string& commandLine) {
  std::cout << colourBrightGreen << " Running '" << commandLine << "'\n" << colourNormal;
}

// The common shape: announcement and running line under the console lock,
// then the tool with its output straight on the console.
int runTool(RunControl& rc, const Settings& s, const std::string& announcement,
            const std::string& commandLine) {
  if (!documentThere(s)) return 0;
  {
    ConsoleGuard guard(consoleLock());
    announce(announcement);
    showRunning(commandLine);
  }
  return rc.run(commandLine, nullptr, FilterMode::Raw);
}

}  // namespace

int runDvips(RunControl& rc, const Settings& s, const std::string& extra) {
  const std::string& n = s.documentName;
  return runTool(rc, s, "-- Converting " + n + ".dvi to postscript...\n",
                 "dvips " + word(n + ".dvi") + " " + extra + "-o " + word(n + ".ps"));
}

int runDvipng(RunControl& rc, const Settings& s, const std::string& extra) {
  const std::string& n = s.documentName;
  return runTool(rc, s, "-- Converting " + n + ".dvi to PNG...\n",
                 "dvipng " + word(n + ".dvi") + " " + extra);
}

int runPs2pdf(RunControl& rc, const Settings& s, const std::string& extra) {
  const std::string& n = s.documentName;
  return runTool(rc, s, "-- Converting " + n + ".ps to pdf...\n",
                 "ps2pdf " + extra + " " + word(n + ".ps"));
}

int runDvipsPdf(RunControl& rc, const Settings& s, const std::string& extra) {
  if (!documentThere(s)) return 0;
  const std::string& n = s.documentName;
  // Both conversions run under one hold of the console lock, so that no
  // message gets between them.
  ConsoleGuard guard(consoleLock());
  announce("-- Converting " + n + ".dvi to PDF...\n");
  const std::string dvips = "dvips " + extra + " " + word(n + ".dvi") + " -o " + word(n + ".ps");
  showRunning(dvips);
  const int result = rc.run(dvips, nullptr, FilterMode::Raw);
  if (result == 0) {
    const std::string ps2pdf = "ps2pdf " + word(n + ".ps") + " " + word(n + ".pdf");
    showRunning(ps2pdf);
    rc.run(ps2pdf, nullptr, FilterMode::Raw);
  }
  return result;
}

int runCustomCommand(RunControl& rc, const Settings& s, const std::string& extra) {
  const std::string& n = s.documentName;
  return runTool(rc, s, "-- Run custom command on " + n + ".tex\n",
                 s.customCommand + " " + word(n + ".tex") + " " + extra);
}

int runBibtex(RunControl& rc, const Settings& s) {
  if (!documentThere(s)) return 0;
  // The distribution decides how bibtex finds the document's .bib and .bst
  // files from inside the auxiliary directory.
  const BibtexInvocation inv = bibtexInvocation(s);
  {
    ConsoleGuard guard(consoleLock());
    announce("-- Bibtexing " + s.documentName + ".tex...\n");
    if (inv.workingDirectory.empty()) {
      showRunning(inv.commandLine);
    } else {
      std::cout << colourBrightGreen << " Running '" << inv.commandLine << "' in directory '"
                << inv.workingDirectory << "'\n"
                << colourNormal;
    }
  }
  return rc.run(inv.commandLine, inv.workingDirectory.empty() ? nullptr : &inv.workingDirectory,
                FilterMode::Raw, inv.environment);
}

int runBiber(RunControl& rc, const Settings& s) {
  // --output-directory also makes biber look for its input there first,
  // then in the current directory, where the document's databases lie; the
  // same on every distribution.
  std::string commandLine = "biber ";
  if (!s.auxDirectory.empty()) commandLine += "--output-directory " + word(s.auxDirectory) + " ";
  commandLine += word(s.documentName);
  return runTool(rc, s, "-- Biber for " + s.documentName + ".tex...\n", commandLine);
}

int runMakeindex(RunControl& rc, const Settings& s, const std::string& extra) {
  std::string input;
  if (!s.auxDirectory.empty()) input += s.auxDirectory + platform::kPathSeparator;
  input += s.documentName;
  return runTool(rc, s, "-- Makeindex for " + s.documentName + ".tex...\n",
                 "makeindex " + extra + word(input));
}
