#include "texjobs/distribution.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <system_error>
#include <vector>

#include "console/colours.h"
#include "control/settings.h"
#include "platform/cmdsplit.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/system.h"
#include "texjobs/paths.h"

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

const char* const kTypesetExtensions[] = {".dvi", ".pdf", ".synctex.gz"};

TypesetOutputMarks::Mark writeTime(const std::string& path) {
  std::error_code ec;
  const auto t = std::filesystem::last_write_time(platform::toFsPath(path), ec);
  if (ec) return {};
  return {true, t};
}

// The directory parts of a name that must exist below the auxiliary
// directory: only relative names that stay below it.
std::vector<std::string> subdirectoryLevels(const std::string& name) {
  std::vector<std::string> levels;
  if (name.empty() || !platform::isRelativePath(name)) return levels;
  const std::size_t dirEnd = fileNamePart(name);
  if (dirEnd == 0) return levels;
  std::string current;
  std::size_t start = 0;
  while (start < dirEnd) {
    std::size_t end = start;
    while (end < dirEnd && !platform::isPathSeparator(name[end])) ++end;
    const std::string part = name.substr(start, end - start);
    if (part == "..") return {};
    if (!part.empty() && part != ".") {
      current += part;
      levels.push_back(current);
      current += platform::kPathSeparator;
    }
    start = end + 1;
  }
  return levels;
}

// The braced arguments of \include and \input in a file's text, comments
// left out. Only a scan: no macro is expanded.
void scanInclusions(const std::string& text, std::vector<std::string>& includes,
                    std::vector<std::string>& inputs) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (c == '%') {
      while (i < n && text[i] != '\n' && text[i] != '\r') ++i;
      continue;
    }
    if (c != '\\') {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < n && ((text[j] >= 'a' && text[j] <= 'z') || (text[j] >= 'A' && text[j] <= 'Z'))) ++j;
    const std::string word = text.substr(i + 1, j - i - 1);
    if (j == i + 1) {
      i = j + 1;  // a control symbol such as \% or \\ (the next char is not special)
      continue;
    }
    i = j;
    if (word != "include" && word != "input") continue;
    while (j < n && (text[j] == ' ' || text[j] == '\t')) ++j;
    if (j >= n || text[j] != '{') continue;
    const std::size_t close = text.find_first_of("}\n\r", j + 1);
    if (close == std::string::npos || text[close] != '}') continue;
    std::string argument = text.substr(j + 1, close - j - 1);
    while (!argument.empty() && argument.front() == ' ') argument.erase(argument.begin());
    while (!argument.empty() && argument.back() == ' ') argument.pop_back();
    if (argument.find('\\') != std::string::npos) continue;  // a macro: cannot tell
    (word == "include" ? includes : inputs).push_back(argument);
    i = close + 1;
  }
}

std::string readWholeFile(const std::string& path) {
  std::ifstream in(platform::toFsPath(path), std::ios::binary);
  if (!in) return {};
  // Read through the stream, not its buffer: a read error (a directory in
  // the file's place) then only ends the text instead of throwing.
  std::string text;
  char buffer[8192];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
  return text;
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
  // subdirectory of the output directory, and the engine cannot write it
  // unless that subdirectory exists. Follow the main file and the files it
  // reads by name (a handful of small files), plus what the last
  // compilation recorded.
  constexpr std::size_t kMaxFiles = 200;
  std::vector<std::string> pending{s.documentName + ".tex"};
  for (const PathEntry& entry : s.detectedDependencies) pending.push_back(entry.path);
  std::set<std::string> seen;
  std::set<std::string> directories;
  while (!pending.empty() && seen.size() < kMaxFiles) {
    std::string file = pending.back();
    pending.pop_back();
    if (!seen.insert(file).second) continue;
    std::string text = readWholeFile(platform::isRelativePath(file) ? s.documentDirectory + file : file);
    if (text.empty()) text = readWholeFile((platform::isRelativePath(file) ? s.documentDirectory + file : file) + ".tex");
    if (text.empty()) continue;
    std::vector<std::string> includes, inputs;
    scanInclusions(text, includes, inputs);
    for (const std::string& name : includes) {
      for (const std::string& level : subdirectoryLevels(name)) directories.insert(level);
      pending.push_back(name);
    }
    for (const std::string& name : inputs) {
      if (platform::isRelativePath(name)) pending.push_back(name);
    }
  }
  const std::string base = auxPath(s) + platform::kPathSeparator;
  for (const std::string& level : directories) {  // sorted, so parents come first
    const std::string path = base + level;
    if (!platform::pathExists(path)) platform::createDirectory(path);
  }
}

TypesetOutputMarks markTypesetOutput(const Settings& s) {
  TypesetOutputMarks marks;
  if (s.auxDirectory.empty() || !isTeXLive()) return marks;
  const std::string stem = auxPath(s) + platform::kPathSeparator + s.documentName;
  for (const char* extension : kTypesetExtensions) marks.marks.push_back(writeTime(stem + extension));
  return marks;
}

unsigned long moveTypesetOutput(const Settings& s, const TypesetOutputMarks& before) {
  if (s.auxDirectory.empty() || !isTeXLive()) return 0;
  const std::string from = auxPath(s) + platform::kPathSeparator + s.documentName;
  const std::string to = s.documentDirectory + s.documentName;
  std::size_t index = 0;
  for (const char* extension : kTypesetExtensions) {
    const TypesetOutputMarks::Mark old =
        index < before.marks.size() ? before.marks[index] : TypesetOutputMarks::Mark{};
    ++index;
    const TypesetOutputMarks::Mark now = writeTime(from + extension);
    // Only what this run wrote: a file left behind earlier must not
    // replace a newer one beside the document.
    if (!now.existed || (old.existed && old.time == now.time)) continue;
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
    inv.commandLine = "bibtex \"" + s.documentName + "\" -include-directory ..";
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
