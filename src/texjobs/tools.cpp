#include "texjobs/tools.h"

#include <iostream>

#include "console/colours.h"
#include "console/runner.h"
#include "control/settings.h"
#include "platform/system.h"
#include "texjobs/distribution.h"

namespace {

// The tools take the build's snapshot, so they ask it rather than the
// global record whether a document is there.
bool documentThere(const Settings& s) {
  if (s.documentLoaded) return true;
  ConsoleGuard guard(consoleLock());
  std::cout << colourBrightRed << "You first need to load a .tex file!\n" << colourNormal;
  return false;
}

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

// TeX Live's bibtex cannot be pointed at another directory on its command
// line; it finds the document's .bib and .bst files through the search
// path variables instead, the document directory first and then the
// default path (the empty element at the end).
BibtexInvocation texLiveBibtex(const Settings& s) {
  BibtexInvocation inv;
  if (s.auxDirectory.empty()) {
    inv.commandLine = "bibtex " + s.documentName;
    return inv;
  }
  inv.commandLine = "bibtex \"" + s.documentName + "\"";
  inv.workingDirectory = s.auxDirectory;
  std::string dir = s.documentDirectory;
  while (dir.size() > 1 && platform::isPathSeparator(dir.back())) dir.pop_back();
  const char listSeparator = platform::kPathSeparator == '\\' ? ';' : ':';
  for (const char* variable : {"BIBINPUTS", "BSTINPUTS"}) {
    std::string value = dir + listSeparator;
    if (auto old = platform::getEnvironmentVariable(variable); old && !old->empty())
      value += *old;
    inv.environment.emplace_back(variable, value);
  }
  return inv;
}

BibtexInvocation miktexBibtex(const Settings& s) {
  BibtexInvocation inv;
  if (s.auxDirectory.empty()) {
    inv.commandLine = "bibtex " + s.documentName;
  } else {
    inv.commandLine = "bibtex \"" + s.documentName + "\" -include-directory ..";
    inv.workingDirectory = s.auxDirectory;
  }
  return inv;
}

}  // namespace

int runDvips(RunControl& rc, const Settings& s, const std::string& extra) {
  const std::string& n = s.documentName;
  return runTool(rc, s, "-- Converting " + n + ".dvi to postscript...\n",
                 "dvips " + n + ".dvi " + extra + "-o " + n + ".ps");
}

int runDvipng(RunControl& rc, const Settings& s, const std::string& extra) {
  const std::string& n = s.documentName;
  return runTool(rc, s, "-- Converting " + n + ".dvi to PNG...\n", "dvipng " + n + ".dvi " + extra);
}

int runPs2pdf(RunControl& rc, const Settings& s, const std::string& extra) {
  const std::string& n = s.documentName;
  return runTool(rc, s, "-- Converting " + n + ".ps to pdf...\n", "ps2pdf " + extra + " " + n + ".ps");
}

int runDvipsPdf(RunControl& rc, const Settings& s, const std::string& extra) {
  if (!documentThere(s)) return 0;
  const std::string& n = s.documentName;
  // Both conversions run under one hold of the console lock, so that no
  // message gets between them.
  ConsoleGuard guard(consoleLock());
  announce("-- Converting " + n + ".dvi to PDF...\n");
  const std::string dvips = "dvips " + extra + " " + n + ".dvi " + "-o " + n + ".ps";
  showRunning(dvips);
  const int result = rc.run(dvips, nullptr, FilterMode::Raw);
  if (result == 0) {
    const std::string ps2pdf = "ps2pdf " + n + ".ps " + n + ".pdf";
    showRunning(ps2pdf);
    rc.run(ps2pdf, nullptr, FilterMode::Raw);
  }
  return result;
}

int runCustomCommand(RunControl& rc, const Settings& s, const std::string& extra) {
  const std::string& n = s.documentName;
  return runTool(rc, s, "-- Run custom command on " + n + ".tex\n",
                 s.customCommand + " " + n + ".tex " + extra);
}

int runBibtex(RunControl& rc, const Settings& s) {
  if (!documentThere(s)) return 0;
  BibtexInvocation inv = bibtexInvocation(s);
  if (inv.commandLine.empty())
    inv = texDistribution() == TexDistribution::MiKTeX ? miktexBibtex(s) : texLiveBibtex(s);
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

int runMakeindex(RunControl& rc, const Settings& s, const std::string& extra) {
  std::string input = "makeindex " + extra;
  if (!s.auxDirectory.empty()) input += s.auxDirectory + platform::kPathSeparator;
  input += s.documentName;
  return runTool(rc, s, "-- Makeindex for " + s.documentName + ".tex...\n", input);
}
