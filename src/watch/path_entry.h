#pragma once
// One file of a dependency list.

#include <cstddef>
#include <string>
#include <vector>

/// A full path and where its file-name part begins.
struct PathEntry {
  std::string path;
  std::size_t namePart = 0;
  bool operator==(const PathEntry&) const = default;
};

using PathList = std::vector<PathEntry>;
