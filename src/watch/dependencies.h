#pragma once
// The decisions over the dependency lists: the lists a build leaves
// behind, whether the format file is still good, and file-time
// comparisons. Each takes the settings it reads and returns what it found;
// the caller stores it.

#include <optional>
#include <string>

#include "control/settings.h"
#include "watch/dependency_list.h"

/// Appends the entries of the document's dependency file and, with
/// settling on, the bibliography's databases and style that the last
/// compilation names (TeX never reads them, so the dependency file cannot
/// hold them; watched, an edit of them builds the bibliography again).
void readDetectedDependencies(const Settings& s, PathList& list);

/// The lists read back after a build.
struct RenewedDependencies {
  PathList detected;
  /// Only after a full build.
  std::optional<PathList> preamble;
};

/// Reads the dependency file (and, when preambleRebuilt, the preamble's)
/// of the document of s. After a failed build the entries of s are kept as
/// well, since the build did not reach everything. nullopt when the lists
/// come out the same as those of s.
std::optional<RenewedDependencies> renewDependencies(const Settings& s, bool preambleRebuilt,
                                                     bool buildSucceeded);

/// Prints the preamble lines and decides whether the format file of s can
/// be used as it is. preambleDependencies receives the preamble list of s
/// with the entries of the preamble dependency file appended (unchanged
/// without a preamble). True for an engine that dumps no format: there is
/// none to rebuild.
bool formatFileUpToDate(const Settings& s, PathList& preambleDependencies);

/// 0 reference newer; 1 file at least as new; 2 reference missing; 4 file
/// missing; 6 both. Times are compared as precisely as the file system
/// keeps them.
int compareFileTimes(const std::string& file, const std::string& reference);
