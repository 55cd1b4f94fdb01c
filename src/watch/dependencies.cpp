// The dependency lists: what the TeX hooks recorded, turned into full
// paths; whether the format file is still good; and the hand-over of
// renewed lists to the watcher thread.

#include "watch/dependencies.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <vector>

#include "console/colours.h"
#include "control/settings.h"
#include "platform/files.h"
#include "platform/system.h"
#include "texjobs/paths.h"

namespace {

// Paths are taken apart at "/" everywhere, and at "\" too where that is the
// separator. A ":" is part of its component ("C:").
bool splitsPath(char c) { return c == '/' || c == platform::kPathSeparator; }

std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : path) {
    if (splitsPath(c)) {
      if (!current.empty()) parts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) parts.push_back(current);
  return parts;
}

// A network share ("\\server\share") keeps its two leading backslashes.
bool isNetworkPath(const std::string& path) {
  return platform::kPathSeparator == '\\' && path.size() >= 2 && path[0] == '\\' && path[1] == '\\';
}

// On POSIX a full path begins at the root, which no component names.
bool startsAtRoot(const std::string& path) {
  return platform::kPathSeparator == '/' && !path.empty() && path[0] == '/';
}

bool containsPath(const PathList& list, const std::string& path) {
  for (const auto& entry : list) {
    if (platform::samePath(entry.path, path)) return true;
  }
  return false;
}

}  // namespace

std::string absolutePath(const std::string& path, const std::string& base) {
  if (!platform::isRelativePath(path)) return path;
  std::vector<std::string> parts;
  if (isNetworkPath(base)) parts.push_back("\\");
  for (auto& part : components(base)) parts.push_back(std::move(part));
  // ".." never climbs above the root: the drive ("C:") or the share
  // ("\\server\share") stays, as the root does on POSIX.
  std::size_t root = 0;
  if (isNetworkPath(base)) {
    root = std::min<std::size_t>(parts.size(), 3);
  } else if (!parts.empty() && parts[0].size() == 2 && parts[0][1] == ':') {
    root = 1;
  }
  for (auto& part : components(path)) {
    if (part == "..") {
      if (parts.size() > root) parts.pop_back();
    } else {
      parts.push_back(std::move(part));
    }
  }
  std::string result = startsAtRoot(base) ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) result += platform::kPathSeparator;
    result += parts[i];
  }
  return result;
}

std::string relativePath(const std::string& target, const std::string& base) {
  std::vector<std::string> to = components(target);
  std::vector<std::string> from = components(base);
  std::size_t shared = 0;
  while (shared < to.size() && shared < from.size() && platform::samePath(to[shared], from[shared])) {
    ++shared;
  }
  std::string result;
  for (std::size_t i = shared; i < from.size(); ++i) {
    result += "..";
    result += platform::kPathSeparator;
  }
  for (std::size_t i = shared; i < to.size(); ++i) {
    if (i > shared) result += platform::kPathSeparator;
    result += to[i];
  }
  // The base itself: say so rather than print nothing.
  if (result.empty()) result.push_back('.');
  return result;
}

PathEntry makePathEntry(const std::string& base, const std::string& path) {
  PathEntry entry;
  entry.path = absolutePath(path, base);
  entry.namePart = fileNamePart(entry.path);
  return entry;
}

void readDependencyFile(const std::string& file, PathList& list, const std::string& base) {
  std::ifstream in(platform::toFsPath(file));
  if (!in) return;
  // The longest name an entry may hold; longer lines are skipped whole.
  const std::size_t limit = platform::kMaxPath - 1;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.size() > limit) continue;
    if (!fileExtension(line)) line += ".tex";
    list.push_back(makePathEntry(base, line));
  }
}

void appendMissingEntries(PathList& newList, const PathList& oldList) {
  for (const auto& entry : oldList) {
    if (!containsPath(newList, entry.path)) newList.push_back(entry);
  }
}

bool dependencyListsDiffer(const PathList& newList, const PathList& oldList) {
  if (newList.size() != oldList.size()) return true;
  for (const auto& entry : newList) {
    if (!containsPath(oldList, entry.path)) return true;
  }
  return false;
}

void updateDetectedDependencies(bool preambleRebuilt, bool buildSucceeded) {
  const Settings s = settingsSnapshot();
  PathList detected;
  readDependencyFile(depPath(s), detected, s.documentDirectory);
  // A build that stopped at an error read only part of the document; what
  // it did not reach is still a dependency.
  if (!buildSucceeded) appendMissingEntries(detected, s.detectedDependencies);
  bool changed = dependencyListsDiffer(detected, s.detectedDependencies);

  PathList preamble;
  if (preambleRebuilt) {
    readDependencyFile(preambleDepPath(s), preamble, s.documentDirectory);
    if (!buildSucceeded) appendMissingEntries(preamble, s.preambleDependencies);
    changed = dependencyListsDiffer(preamble, s.preambleDependencies) || changed;
  }
  if (!changed) return;

  bool replaced = false;
  updateSettings([&](Settings& live) {
    // The lists belong to the document they were read for; a document
    // loaded meanwhile keeps its own.
    if (live.documentPath != s.documentPath) return;
    live.detectedDependencies = std::move(detected);
    if (preambleRebuilt) live.preambleDependencies = std::move(preamble);
    replaced = true;
  });
  // Only now, with the lists replaced whole, may the watcher read them.
  if (replaced && s.watch) dependencyChangeEvent().set();
}

bool formatFileUpToDate() {
  Settings s = settingsSnapshot();
  if (s.preambleKind == PreambleKind::None) {
    std::cout << "-Preamble: none\n";
    return true;
  }
  PathList preamble = s.preambleDependencies;
  readDependencyFile(preambleDepPath(s), preamble, s.documentDirectory);
  updateSettings([&](Settings& live) { live.preambleDependencies = preamble; });

  int r = compareFileTimes(s.preambleFile, s.formatPath);
  if (s.preambleKind == PreambleKind::External) {
    std::cout << "-Preamble: external (" << s.preambleFile << ") \n";
  } else {
    std::cout << "-Preamble: internal\n";
  }
  if (r == 1) {
    ConsoleGuard guard(consoleLock());
    std::cout << colourBrightGreen << "+ " << s.preambleFile << " has been modified since last run.\n";
    return false;
  }
  if (r & 2) {
    ConsoleGuard guard(consoleLock());
    std::cout << colourBrightGreen << "+ " << s.formatPath << " does not exist. Let's create it...\n";
    return false;
  }
  for (const auto& entry : preamble) {
    if (compareFileTimes(entry.path, s.formatPath) == 1) {
      ConsoleGuard guard(consoleLock());
      std::cout << colourBrightGreen << "+ Preamble dependency modified since last run: "
                << entry.path << "\n";
      return false;
    }
  }
  return true;
}

int compareFileTimes(const std::string& file, const std::string& reference) {
  std::optional<int64_t> fileTime = platform::modificationTime(file);
  std::optional<int64_t> referenceTime = platform::modificationTime(reference);
  int result = 0;
  if (!referenceTime) result |= 2;
  if (!fileTime) result |= 4;
  if (result != 0) return result;
  return *fileTime >= *referenceTime ? 1 : 0;
}

platform::Event& dependencyChangeEvent() {
  static platform::Event event(platform::Event::Reset::Manual);
  return event;
}
