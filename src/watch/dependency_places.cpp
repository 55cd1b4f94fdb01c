/*
 * Sorts full paths by where their files are: disk checks come first, beside the document and then
 * in the auxiliary directory, and the search path is asked only about names both checks miss. Two
 * members outlive a call, the lookup's answers and the growing set of written paths. The disk is
 * checked anew each time, so a file that turns up beside the document wins over a remembered
 * answer.
 */
#include "watch/dependency_places.h"

#include "platform/files.h"
#include "platform/system.h"
#include "texjobs/paths.h"
#include "texjobs/tex_files.h"
#include "watch/dependency_list.h"

namespace {

// The path relative to the document directory, or empty when it lies
// outside it.
std::string insideDocument(const std::string& path, const Settings& s) {
  const std::string relative = relativePath(path, s.documentDirectory);
  // With base "/doc/dir/", "/doc/other/a.tex" becomes "../other/a.tex" and is refused, as is the
  // directory itself (".").
  if (relative == "." || relative.rfind("..", 0) == 0 || !platform::isRelativePath(relative)) return {};
  return relative;
}

}  // namespace

std::vector<PlacedFile> DependencyPlaces::place(const std::vector<std::string>& paths,
                                                const Settings& s) {
  const std::string outputDirectory = compilationOutputDirectory(s);
  for (const std::string& name : written_(s)) writtenPaths_.insert(absolutePath(name, outputDirectory));
  auto written = [&](const std::string& path) {
    // A scan instead of a set lookup, because samePath decides equality, not the exact spelling.
    for (const std::string& w : writtenPaths_) {
      if (platform::samePath(w, path)) return true;
    }
    return false;
  };

  std::vector<PlacedFile> placed(paths.size());
  std::vector<std::size_t> unknown;
  std::vector<std::string> unknownNames;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    PlacedFile& p = placed[i];
    p.path = paths[i];
    const std::string relative = insideDocument(paths[i], s);
    std::string inAux;
    if (!relative.empty() && !s.auxDirectory.empty()) {
      inAux = auxPath(s) + platform::kPathSeparator + relative;
    }
    if (platform::isRegularFile(paths[i])) {
      p.place = written(paths[i]) ? Place::Written : Place::Found;
      continue;
    }
    if (!inAux.empty() && platform::isRegularFile(inAux)) {
      p.path = inAux;
      p.place = written(inAux) ? Place::Written : Place::Found;
      continue;
    }
    // Provisional: a remembered or new positive answer below turns it into Distribution and drops
    // alsoPath.
    p.place = Place::Missing;
    p.alsoPath = inAux;
    if (relative.empty()) continue;
    auto known = onSearchPath_.find(relative);
    if (known == onSearchPath_.end()) {
      unknown.push_back(i);
      unknownNames.push_back(relative);
    } else if (known->second) {
      p = {paths[i], Place::Distribution, {}};
    }
  }
  if (unknown.empty()) return placed;

  // Ask once for every name not asked about before, listed once.
  std::vector<std::string> names;
  for (const std::string& name : unknownNames) {
    // The insertion succeeds only for a name's first occurrence, which removes duplicates. The
    // stored false stays if the answer comes back shorter than the question.
    if (onSearchPath_.emplace(name, false).second) names.push_back(name);
  }
  const std::vector<bool> found = lookup_(names, s);
  for (std::size_t k = 0; k < names.size() && k < found.size(); ++k) onSearchPath_[names[k]] = found[k];
  // unknown and unknownNames share their index, so repeated paths each get the answer.
  for (std::size_t k = 0; k < unknown.size(); ++k) {
    if (onSearchPath_[unknownNames[k]]) placed[unknown[k]] = {paths[unknown[k]], Place::Distribution, {}};
  }
  return placed;
}
