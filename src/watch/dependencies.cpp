#include "watch/dependencies.h"

#include <iostream>

#include "console/colours.h"
#include "platform/files.h"
#include "platform/system.h"
#include "texjobs/engines.h"
#include "texjobs/paths.h"
#include "texjobs/settle.h"

void readDetectedDependencies(const Settings& s, PathList& list) {
  readDependencyFile(depPath(s), list, s.documentDirectory);
  if (!s.settle) return;
  for (const std::string& path : bibliographySources(s)) {
    bool known = false;
    // Scans the list as it grows, so a source that bibliographySources names twice is added once.
    for (const PathEntry& entry : list) known = known || platform::samePath(entry.path, path);
    if (!known) list.push_back(PathEntry{path, fileNamePart(path)});
  }
}

std::optional<RenewedDependencies> renewDependencies(const Settings& s, bool preambleRebuilt,
                                                     bool buildSucceeded) {
  RenewedDependencies renewed;
  readDetectedDependencies(s, renewed.detected);
  // A build that stopped at an error read only part of the document; what
  // it did not reach is still a dependency.
  if (!buildSucceeded) appendMissingEntries(renewed.detected, s.detectedDependencies);
  // Compared after the old entries are merged in, so a failed build can add dependencies but the
  // entries it missed do not count as a change.
  bool changed = dependencyListsDiffer(renewed.detected, s.detectedDependencies);

  if (preambleRebuilt) {
    PathList preamble;
    readDependencyFile(preambleDepPath(s), preamble, s.documentDirectory);
    if (!buildSucceeded) appendMissingEntries(preamble, s.preambleDependencies);
    // The earlier result is kept by the "|| changed": a difference in either list is enough to
    // return both.
    changed = dependencyListsDiffer(preamble, s.preambleDependencies) || changed;
    renewed.preamble = std::move(preamble);
  }
  if (!changed) return std::nullopt;
  return renewed;
}

bool formatFileUpToDate(const Settings& s, PathList& preambleDependencies) {
  preambleDependencies = s.preambleDependencies;
  if (s.preambleKind == PreambleKind::None) {
    std::cout << "-Preamble: none\n";
    return true;
  }
  readDependencyFile(preambleDepPath(s), preambleDependencies, s.documentDirectory);

  int r = compareFileTimes(s.preambleFile, s.formatPath);
  if (s.preambleKind == PreambleKind::External) {
    std::cout << "-Preamble: external (" << s.preambleFile << ") \n";
  } else {
    std::cout << "-Preamble: internal\n";
  }
  // No format to be out of date: the engine reads the preamble at every
  // compilation, and the output's own dates tell whether one is due.
  if (!formatEngineOf(s.ini)) return true;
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
  for (const auto& entry : preambleDependencies) {
    if (compareFileTimes(entry.path, s.formatPath) == 1) {
      ConsoleGuard guard(consoleLock());
      std::cout << colourBrightGreen << "+ Preamble dependency modified since last run: "
                << entry.path << "\n";
      return false;
    }
  }
  return true;
}

// Returns 0 when the file is older than the reference and 1 when it is as new or newer. Otherwise
// it adds 2 for a missing reference and 4 for a missing file, so 6 means both. Times are compared
// only when both exist.
int compareFileTimes(const std::string& file, const std::string& reference) {
  // At the file system's own precision: in whole seconds, a document saved
  // (or copied) in the second its format was made would tie with it, and
  // a tie counts as modified.
  const auto fileTime = platform::modificationTime(file);
  const auto referenceTime = platform::modificationTime(reference);
  int result = 0;
  if (!referenceTime) result |= 2;
  if (!fileTime) result |= 4;
  if (result != 0) return result;
  return *fileTime >= *referenceTime ? 1 : 0;
}
