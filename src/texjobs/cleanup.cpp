#include "texjobs/cleanup.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "console/colours.h"
#include "console/messages.h"
#include "platform/files.h"
#include "platform/system.h"
#include "texjobs/aux_backup.h"
#include "texjobs/format_file.h"
#include "texjobs/paths.h"
#include "texjobs/settle.h"
#include "texjobs/synctex.h"

namespace {

// What the engine, the tools and this program leave beside a document,
// appended to the document's name. Never the main file, never the typeset
// output.
constexpr const char* kSuffixes[] = {
    ".toc",      ".tdo",      ".out",          ".not",         ".lot",          ".aux",
    ".dep",      ".idx",      ".lof",          ".log",         ".bbl",          ".blg",
    ".ind",      ".ilg",      ".gls",          ".glo",         ".aux.bak",      ".out.bak",
    ".pdfsync",  "-preamble.dep", "-latex.fmt", "-latex.log", "-pdflatex.fmt", "-pdflatex.log",
};
static_assert(std::size(kSuffixes) == 24);
// The table keeps "-latex.log" and "-pdflatex.log": format runs named
// their job after the format once, and their logs may still be there.

// A name made of letters, digits, "-", "_" and "." only: an engine setting
// that is one is part of the document's format name.
bool plainName(const std::string& name) {
  auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
  };
  return !name.empty() && std::all_of(name.begin(), name.end(), plain) &&
         name.find("..") == std::string::npos;
}

// The table, then what the program leaves that it does not name: the
// build's backups of the other files it keeps aside (".toc.bak" and the
// like), what the format run leaves under the document's name (its
// recorder file, and a format or recorder file of a run cut short), the
// format of another engine with its standby and begin-line marks, and the
// settling state.
std::vector<std::string> suffixesToClean(const Settings& s) {
  std::vector<std::string> suffixes(std::begin(kSuffixes), std::end(kSuffixes));
  auto add = [&](std::string suffix) {
    if (std::find(suffixes.begin(), suffixes.end(), suffix) == suffixes.end())
      suffixes.push_back(std::move(suffix));
  };
  for (std::string_view backedUp : backedUpSuffixes()) add(backupOf(std::string(backedUp)));
  add(kFormatRecorderKeptSuffix);
  add(kFormatRunRecorderSuffix);
  add(kFormatRunFormatSuffix);
  if (plainName(s.ini)) add("-" + s.ini + ".fmt");
  // The mark of a format that a standby engine can wait with, and the
  // line at which the format run began the document.
  for (const std::string& ini : {std::string("latex"), std::string("pdflatex"), s.ini}) {
    if (plainName(ini)) add("-" + ini + ".fmt.standby");
  }
  for (const std::string& ini : {std::string("latex"), std::string("pdflatex"), s.ini}) {
    if (plainName(ini)) add("-" + ini + ".fmt.begin");
  }
  add(kSettleStateSuffix);
  return suffixes;
}

std::string joined(std::string dir, const std::string& name) {
  if (!dir.empty() && !platform::isPathSeparator(dir.back())) dir += platform::kPathSeparator;
  return dir + name;
}

// Counts only a file that was there and is gone now; one held open or
// write-protected is passed over.
int deleteIfThere(const std::string& path) {
  return platform::isRegularFile(path) && platform::deleteFile(path) ? 1 : 0;
}

// A directory's name with "." and ".." resolved and no trailing separator
// (but for a root).
std::string normalDirectory(const std::string& path) {
  std::string p = platform::fromFsPath(platform::toFsPath(path).lexically_normal());
  while (p.size() > 1 && platform::isPathSeparator(p.back()) && p[p.size() - 2] != ':') p.pop_back();
  return p;
}

// Both name one directory, however they are spelled ("TeXAux/..", ".", a
// link to it).
bool sameDirectory(const std::string& a, const std::string& b) {
  if (platform::samePath(normalDirectory(a), normalDirectory(b))) return true;
  std::error_code ec;
  return std::filesystem::equivalent(platform::toFsPath(a), platform::toFsPath(b), ec) && !ec;
}

}  // namespace

int cleanAuxDirectory(const Settings& s) {
  if (!documentThere(s)) return 0;
  {
    ConsoleGuard guard(consoleLock());
    std::cout << colourBrightGreen << "-- cleaning up...\n";
  }

  const std::string auxDir = auxPath(s);
  const bool separateDocumentDirectory = !platform::samePath(s.auxDirectory, s.documentDirectory);
  int auxCount = 0;
  int documentCount = 0;
  for (const std::string& suffix : suffixesToClean(s)) {
    const std::string name = s.documentName + suffix;
    auxCount += deleteIfThere(joined(auxDir, name));
    if (separateDocumentDirectory) documentCount += deleteIfThere(joined(s.documentDirectory, name));
  }

  // A SyncTeX file is typeset output as much as the PDF it goes with: the
  // one beside the document stays, with the PDF. One in the auxiliary
  // directory is left over from a run whose output was not moved (or is
  // the half-written file of an aborted run), so it goes, unless that
  // directory is the document's own.
  if (!sameDirectory(auxDir, s.documentDirectory)) {
    for (const char* suffix : kSynctexForms)
      auxCount += deleteIfThere(joined(auxDir, s.documentName + suffix));
    auxCount += deleteIfThere(joined(auxDir, s.documentName + kSynctexBusySuffix));
  }

  ConsoleGuard guard(consoleLock());
  std::cout << colourBrightGreen << auxCount << " file(s) deleted from '" << s.auxDirectory
            << "\\'. \n"
            << documentCount << " file(s) deleted from '" << s.documentDirectory << "\\'. \n";
  return 0;
}
