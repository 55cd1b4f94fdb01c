#include "texjobs/recorder_file.h"

#include <fstream>
#include <sstream>
#include <string_view>

#include "platform/files.h"
#include "platform/system.h"
#include "texjobs/paths.h"

namespace {

using Components = std::vector<std::string>;

// A path's components with "." and ".." worked out (no file access). A
// relative path is taken against base. Windows paths keep their drive as
// the first component.
Components components(std::string_view path, const Components& base) {
  Components out = platform::isRelativePath(std::string(path)) ? base : Components{};
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !platform::isPathSeparator(path[end])) ++end;
    const std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      if (!out.empty()) out.pop_back();
    } else if (!part.empty() && part != ".") {
      out.emplace_back(part);
    }
    start = end + 1;
  }
  return out;
}

bool same(const Components& a, const Components& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!platform::samePath(a[i], b[i])) return false;
  }
  return true;
}

// True when path lies below directory (not the directory itself).
bool below(const Components& path, const Components& directory) {
  if (path.size() <= directory.size()) return false;
  for (std::size_t i = 0; i < directory.size(); ++i) {
    if (!platform::samePath(path[i], directory[i])) return false;
  }
  return true;
}

bool contains(const std::vector<Components>& list, const Components& path) {
  for (const Components& known : list) {
    if (same(known, path)) return true;
  }
  return false;
}

// Name and rest of one line of the recorder file, its line end dropped.
bool splitLine(std::string line, std::string& kind, std::string& rest) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  const std::size_t blank = line.find(' ');
  if (blank == std::string::npos) return false;
  kind = line.substr(0, blank);
  rest = line.substr(blank + 1);
  return !rest.empty();
}

std::string withoutDotSlash(std::string name) {
  while (name.size() > 2 && name[0] == '.' && platform::isPathSeparator(name[1])) name.erase(0, 2);
  return name;
}

}  // namespace

std::vector<std::string> documentFilesRead(const std::string& recorderText, const Settings& s) {
  const Components documentDirectory = components(s.documentDirectory, {});
  Components runDirectory = documentDirectory;
  const Components auxDirectory = components(auxPath(s), {});
  const bool auxBesideDocument = same(auxDirectory, documentDirectory);
  const Components mainFile = components(s.documentName + ".tex", documentDirectory);
  const Components preambleFile = components(s.preambleFile, documentDirectory);

  // Written by the run itself: a file it wrote and then read back (a
  // filecontents file, the .aux) is the run's own output, not a source.
  std::vector<Components> written;
  std::vector<std::pair<std::string, Components>> read;
  std::istringstream in(recorderText);
  std::string line, kind, rest;
  while (std::getline(in, line)) {
    if (!splitLine(line, kind, rest)) continue;
    if (kind == "PWD") {
      runDirectory = components(rest, {});
    } else if (kind == "OUTPUT") {
      written.push_back(components(rest, runDirectory));
    } else if (kind == "INPUT") {
      const bool relative = platform::isRelativePath(rest);
      Components path = components(rest, runDirectory);
      // The distribution's files come as absolute paths from its trees.
      if (!relative && !below(path, documentDirectory)) continue;
      read.emplace_back(relative ? withoutDotSlash(rest) : rest, std::move(path));
    }
  }

  std::vector<std::string> files;
  std::vector<Components> taken;
  for (auto& [name, path] : read) {
    if (contains(taken, path) || contains(written, path)) continue;
    taken.push_back(path);
    if (same(path, mainFile) || same(path, preambleFile)) continue;
    if (!fileExtension(name)) continue;
    if (auxBesideDocument) {
      // The document's auxiliary files lie beside it, named after it.
      const std::string& leaf = path.back();
      const bool ownAuxiliary =
          path.size() == documentDirectory.size() + 1 && below(path, documentDirectory) &&
          leaf.size() > s.documentName.size() && leaf.compare(0, s.documentName.size(), s.documentName) == 0 &&
          (leaf[s.documentName.size()] == '.' || leaf[s.documentName.size()] == '-');
      if (ownAuxiliary) continue;
    } else if (below(path, auxDirectory)) {
      continue;
    }
    files.push_back(name);
  }
  return files;
}

void recordPreambleFiles(const std::string& recorderFile, const Settings& s) {
  recordFilesRead(recorderFile, preambleDepPath(s), s);
}

void recordFilesRead(const std::string& recorderFile, const std::string& listPath, const Settings& s) {
  std::ifstream recorder(platform::toFsPath(recorderFile), std::ios::binary);
  if (!recorder) return;
  std::ostringstream text;
  text << recorder.rdbuf();
  const std::vector<std::string> files = documentFilesRead(text.str(), s);
  if (files.empty()) return;

  // The names the hooks wrote already, resolved as the list's reader
  // resolves them (a name without an extension is a .tex file).
  const Components documentDirectory = components(s.documentDirectory, {});
  std::vector<Components> listed;
  {
    std::ifstream list(platform::toFsPath(listPath), std::ios::binary);
    std::string line;
    while (std::getline(list, line)) {
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
      if (line.empty()) continue;
      if (!fileExtension(line)) line += ".tex";
      listed.push_back(components(line, documentDirectory));
    }
  }
  std::ofstream list(platform::toFsPath(listPath), std::ios::binary | std::ios::app);
  for (const std::string& name : files) {
    if (!contains(listed, components(name, documentDirectory))) list << name << '\n';
  }
}
