#pragma once
// Where the files of the dependency lists are. TeX names them as the
// document gave them; the engine found them beside the document, in the
// auxiliary directory (its own files, and what bibtex and makeindex wrote
// there), or on the TeX distribution's search path.

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "control/settings.h"

enum class Place {
  Found,         // at path, beside the document or in the auxiliary directory: watched
  Missing,       // nowhere: watched at path, and at alsoPath where it may appear
  Distribution,  // only on the TeX search path: not watched
  Written,       // written by the compilation itself: its changes are no edits
};

struct PlacedFile {
  std::string path;
  Place place = Place::Found;
  /// Missing only: the same name in the auxiliary directory, or empty.
  std::string alsoPath;
};

/// Places the files of the lists each time the watcher builds them, and
/// remembers what the TeX distribution said, so that a name is looked up
/// once however often the lists are built.
class DependencyPlaces {
public:
  /// For each name (relative to the document directory): found on the TeX
  /// search path?
  using SearchPathLookup =
      std::function<std::vector<bool>(const std::vector<std::string>&, const Settings&)>;
  /// The files the last compilation wrote, as its log names them (relative
  /// to its output directory).
  using WrittenFiles = std::function<std::vector<std::string>(const Settings&)>;

  DependencyPlaces(SearchPathLookup lookup, WrittenFiles written)
      : lookup_(std::move(lookup)), written_(std::move(written)) {}

  /// One result per path (full paths, as the lists hold them). A relative
  /// name is looked for beside the document first, then in the auxiliary
  /// directory, then on the search path (one lookup for all the names not
  /// asked about before).
  std::vector<PlacedFile> place(const std::vector<std::string>& paths, const Settings& s);

private:
  SearchPathLookup lookup_;
  WrittenFiles written_;
  std::map<std::string, bool> onSearchPath_;
  // Everything a compilation was ever seen to write: a log cut short by an
  // aborted run names fewer files than the compilation writes.
  std::set<std::string> writtenPaths_;
};
