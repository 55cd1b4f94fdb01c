#include "texjobs/distribution.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <string_view>
#include <system_error>
#include <vector>

#include "console/colours.h"
#include "control/settings.h"
#include "platform/cmdsplit.h"
#include "platform/dirsearch.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/system.h"
#include "texjobs/paths.h"
#include "texjobs/synctex.h"

namespace {

// -1: not forced; otherwise the forced TexDistribution.
std::atomic<int> forcedDistribution{-1};

TexDistribution detectDistribution() {
  std::string output;
  unsigned long startError = 0;
  platform::runAndCapture("pdftex --version", &output, &startError);
  return distributionFromVersionText(output);
}

bool isTeXLive() { return texDistribution() == TexDistribution::TeXLive; }

// Moved in this order: the SyncTeX file before the PDF it describes, so
// that a viewer reloading the new PDF at once finds the data that matches
// it. The SyncTeX forms are those of texjobs/synctex.h.
constexpr const char* kTypesetExtensions[] = {".synctex", ".synctex.gz", ".dvi", ".pdf"};
constexpr std::size_t kFirstSynctex = 0, kSynctexCount = 2, kPdf = 3;
static_assert(std::string_view(kTypesetExtensions[kFirstSynctex]) == kSynctexForms[0] &&
              std::string_view(kTypesetExtensions[kFirstSynctex + 1]) == kSynctexForms[1] &&
              std::size(kSynctexForms) == kSynctexCount);

// Precise times: a compilation that ends within the second of the last one
// has written a new file all the same.
TypesetOutputMarks::Mark writeTime(const std::string& path) {
  const auto t = platform::modificationTime(path);
  if (!t) return {};
  return {true, *t};
}

// A path with "." and ".." resolved and doubled separators dropped, as the
// file system would read it, for telling the auxiliary directory.
std::string lexicalPath(const std::string& path) {
  return platform::fromFsPath(platform::toFsPath(path).lexically_normal());
}

// A name ending in ".tex", in any case (Windows file names have none).
bool isTexFile(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return tail == ".tex";
}

}  // namespace

TexDistribution distributionFromVersionText(const std::string& versionText) {
  // MiKTeX's engines name their distribution on the first line
  // ("MiKTeX-pdfTeX 4.x (MiKTeX 22.x)"); TeX Live's say "(TeX Live 2022)".
  const std::string firstLine = versionText.substr(0, versionText.find_first_of("\r\n"));
  if (firstLine.find("MiKTeX") != std::string::npos) return TexDistribution::MiKTeX;
  return TexDistribution::TeXLive;
}

TexDistribution texDistribution() {
  const int forced = forcedDistribution.load();
  if (forced >= 0) return static_cast<TexDistribution>(forced);
  static const TexDistribution detected = detectDistribution();
  return detected;
}

void setTexDistributionForTesting(TexDistribution d) {
  forcedDistribution.store(static_cast<int>(d));
}

std::string auxDirectoryOption(const std::string& dir) {
  // One word, whatever the name holds.
  return " " + platform::quoteCommandLineWord(
                   (isTeXLive() ? "-output-directory=" : "-aux-directory=") + dir);
}

std::string jobNameOption() { return isTeXLive() ? "-jobname=" : "-job-name="; }

bool formatNameMayHoldBlanks() { return isTeXLive(); }

std::string formatReference(const std::string& formatName) {
  if (formatName.find_first_of(" \t") != std::string::npos && formatNameMayHoldBlanks())
    return "\"-fmt=" + formatName + "\"";
  return "\"&" + formatName + "\"";
}

void prepareAuxSubdirectories(const Settings& s) {
  if (s.auxDirectory.empty()) return;
  // An \include'd file in a subdirectory gets its .aux file in the same
  // subdirectory of the output directory, and the engine stops ("I can't
  // write on file") unless that subdirectory exists. Which names the
  // document will \include cannot be told without TeX (\include{\chapdir/one}),
  // so every directory of the document's tree that holds a .tex file gets
  // its counterpart. Only directory listings are read, a few per document,
  // some tens of microseconds per compilation. Bounded, so that a
  // document in a home directory does not walk all of it; hidden
  // directories (.git) and the auxiliary directory itself are passed over,
  // and a link is never entered, so the walk stays inside the tree.
  constexpr std::size_t kMaxDepth = 6;
  constexpr std::size_t kMaxDirectories = 100;
  constexpr std::size_t kMaxEntries = 5000;

  const std::string sep(1, platform::kPathSeparator);
  std::string documentRoot = s.documentDirectory;
  if (documentRoot.empty() || !platform::isPathSeparator(documentRoot.back())) documentRoot += sep;
  std::string auxRoot = auxPath(s);
  while (auxRoot.size() > 1 && platform::isPathSeparator(auxRoot.back())) auxRoot.pop_back();
  // Where the auxiliary directory lies in the tree, if it does, as the walk
  // names directories: relative, with this platform's separator.
  std::string documentLexical = lexicalPath(documentRoot);
  if (documentLexical.empty() || !platform::isPathSeparator(documentLexical.back())) documentLexical += sep;
  std::string auxInTree = lexicalPath(auxRoot);
  if (auxInTree.size() > documentLexical.size() &&
      platform::samePath(auxInTree.substr(0, documentLexical.size()), documentLexical))
    auxInTree.erase(0, documentLexical.size());
  else
    auxInTree.clear();

  struct Pending {
    std::string relative;  // "" or ending with a separator
    std::size_t depth;
  };
  std::deque<Pending> pending{{std::string(), 0}};
  std::vector<std::string> wanted;  // relative to the document directory
  std::size_t visited = 0;
  std::size_t entries = 0;
  platform::DirectoryMatch match;
  while (!pending.empty() && visited < kMaxDirectories && entries < kMaxEntries) {
    const Pending current = std::move(pending.front());
    pending.pop_front();
    ++visited;
    platform::DirectorySearch search(documentRoot + current.relative + "*");
    bool holdsTex = false;
    while (entries < kMaxEntries && search.next(match)) {
      ++entries;
      if (!match.isDirectory) {
        holdsTex = holdsTex || isTexFile(match.name);
        continue;
      }
      // Hidden directories (.git), and "." and "..".
      if (match.name.empty() || match.name[0] == '.') continue;
      const std::string relative = current.relative + match.name;
      if (!auxInTree.empty() && platform::samePath(relative, auxInTree)) continue;
      // A linked directory may hold chapters too: give it its counterpart,
      // but never look inside.
      if (match.isLink)
        wanted.push_back(relative);
      else if (current.depth < kMaxDepth)
        pending.push_back({relative + sep, current.depth + 1});
    }
    if (holdsTex && !current.relative.empty()) wanted.push_back(current.relative);
  }

  for (const std::string& relative : wanted) {
    const std::string target = auxRoot + sep + relative;
    if (!platform::isDirectory(target)) platform::createDirectories(target);
  }
}

TypesetOutputMarks markTypesetOutput(const Settings& s) {
  TypesetOutputMarks marks;
  if (s.auxDirectory.empty() || !isTeXLive()) return marks;
  const std::string stem = auxPath(s) + platform::kPathSeparator + s.documentName;
  for (const char* extension : kTypesetExtensions) {
    // What lies there was left by an earlier run: one whose engine
    // crashed, or one whose output could not be moved. Gone, it cannot
    // pass for this run's output, however close together the two runs
    // write (file times are coarse); kept, only a newer time tells.
    const std::string path = stem + extension;
    if (platform::pathExists(path) && platform::deleteFile(path)) {
      marks.marks.push_back({});
    } else {
      marks.marks.push_back(writeTime(path));
    }
  }
  return marks;
}

unsigned long moveTypesetOutput(const Settings& s, const TypesetOutputMarks& before) {
  if (s.auxDirectory.empty() || !isTeXLive()) return 0;
  const std::string from = auxPath(s) + platform::kPathSeparator + s.documentName;
  const std::string to = s.documentDirectory + s.documentName;

  // Only what this run wrote: a file left behind earlier must not replace
  // a newer one beside the document.
  bool written[std::size(kTypesetExtensions)] = {};
  for (std::size_t i = 0; i < std::size(kTypesetExtensions); ++i) {
    const TypesetOutputMarks::Mark old =
        i < before.marks.size() ? before.marks[i] : TypesetOutputMarks::Mark{};
    const TypesetOutputMarks::Mark now = writeTime(from + kTypesetExtensions[i]);
    written[i] = now.existed && !(old.existed && old.time == now.time);
  }

  // The engine removes the SyncTeX forms it did not write from its own
  // directory; beside the document that is left to us. One that this run
  // did not write (the other form, or any after a run without SyncTeX)
  // describes an older PDF, and a viewer would take it for the new one's:
  // it goes before the new PDF arrives.
  bool wroteSynctex = false;
  for (std::size_t i = kFirstSynctex; i < kFirstSynctex + kSynctexCount; ++i)
    wroteSynctex = wroteSynctex || written[i];
  if (wroteSynctex || written[kPdf]) {
    for (std::size_t i = kFirstSynctex; i < kFirstSynctex + kSynctexCount; ++i) {
      const std::string stale = to + kTypesetExtensions[i];
      if (written[i] || !platform::pathExists(stale) || platform::deleteFile(stale)) continue;
      ConsoleGuard guard(consoleLock());
      std::cout << colourBrightRed << "Cannot remove " << s.documentName << kTypesetExtensions[i]
                << " from the document directory: it belongs to an older PDF\n"
                << colourNormal;
    }
  }

  for (std::size_t i = 0; i < std::size(kTypesetExtensions); ++i) {
    if (!written[i]) continue;
    const char* extension = kTypesetExtensions[i];
    if (unsigned long error = platform::moveFileReplace(from + extension, to + extension)) {
      ConsoleGuard guard(consoleLock());
      std::cout << colourBrightRed << "Cannot move " << s.documentName << extension
                << " file into the document directory (error code " << error << ")\n"
                << colourNormal;
      return error;
    }
  }
  return 0;
}

BibtexInvocation bibtexInvocation(const Settings& s) {
  BibtexInvocation inv;
  if (s.auxDirectory.empty()) {
    inv.commandLine = "bibtex " + platform::quoteCommandLineWord(s.documentName);
    return inv;
  }
  inv.workingDirectory = s.auxDirectory;
  if (!isTeXLive()) {
    // ".." leads back to the document only from one level below it; from
    // "out/sub" or an absolute directory the document's own path does.
    std::string back = "..";
    std::string level = s.auxDirectory;
    while (!level.empty() && platform::isPathSeparator(level.back())) level.pop_back();
    const bool oneLevel = !auxDirectoryIsAbsolute(s.auxDirectory) && level != "." &&
                          level != ".." &&
                          std::none_of(level.begin(), level.end(), platform::isPathSeparator);
    if (!oneLevel) {
      back = s.documentDirectory;
      // The trailing separator goes, unless it makes a drive's root.
      while (back.size() > 1 && platform::isPathSeparator(back.back()) && back[back.size() - 2] != ':')
        back.pop_back();
      back = platform::quoteCommandLineWord(back);
    }
    inv.commandLine = "bibtex \"" + s.documentName + "\" -include-directory " + back;
    return inv;
  }
  // TeX Live's bibtex takes no directory on its command line; it finds the
  // document's .bib and .bst files through its search paths, the document
  // directory first, then what the user set, then the default path (the
  // empty element at the end).
  inv.commandLine = "bibtex \"" + s.documentName + "\"";
  std::string dir = s.documentDirectory;
  while (dir.size() > 1 && platform::isPathSeparator(dir.back())) dir.pop_back();
  const char listSeparator = platform::kPathSeparator == '\\' ? ';' : ':';
  for (const char* variable : {"BIBINPUTS", "BSTINPUTS"}) {
    std::string value = dir + listSeparator;
    if (auto old = platform::getEnvironmentVariable(variable); old && !old->empty()) {
      value += *old;
      if (old->back() != listSeparator) value += listSeparator;
    }
    inv.environment.emplace_back(variable, value);
  }
  return inv;
}
