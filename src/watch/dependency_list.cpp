// The dependency lists as the TeX hooks recorded them: the dependency
// files read into full paths, the two path conversions, and the list
// comparisons. Reads files, writes nothing, prints nothing.

#include "watch/dependency_list.h"

#include <algorithm>
#include <fstream>
#include <vector>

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
