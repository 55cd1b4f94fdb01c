#include "texjobs/tex_files.h"

#include <algorithm>
#include <fstream>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/system.h"
#include "texjobs/paths.h"

namespace {

// Paths compared by their text, whichever separator wrote them.
std::string withSlashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A name kpsewhich would take for an option, or that cannot be quoted.
bool askable(const std::string& name) {
  return !name.empty() && name.front() != '-' && name.find('"') == std::string::npos;
}

// One command line stays well below what any system takes.
constexpr std::size_t kCommandLineLimit = 8000;

// TeX writes its log in lines of at most this many characters and goes on
// with the rest on the next line.
constexpr std::size_t kLogLineLength = 79;

}  // namespace

std::vector<bool> namesFoundByKpsewhich(const std::vector<std::string>& names,
                                        const std::string& output) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = withSlashes(line);
    // "." is on the search path: such a file lies beside the document, and
    // it is no file of the distribution.
    if (!line.empty() && line.rfind("./", 0) != 0) paths.push_back(line);
    start = end + 1;
  }
  std::vector<bool> found;
  for (const std::string& name : names) {
    const std::string tail = "/" + withSlashes(name);
    found.push_back(std::any_of(paths.begin(), paths.end(),
                                [&](const std::string& path) { return endsWith(path, tail); }));
  }
  return found;
}

std::vector<bool> findOnTexSearchPath(const std::vector<std::string>& names, const Settings& s) {
  std::vector<bool> found(names.size(), false);
  std::size_t next = 0;
  while (next < names.size()) {
    // The engine reads TeX input through this format's search path.
    std::string commandLine = "kpsewhich -format=tex";
    std::vector<std::size_t> asked;
    while (next < names.size() && commandLine.size() < kCommandLineLimit) {
      if (askable(names[next])) {
        commandLine += " \"" + names[next] + "\"";
        asked.push_back(next);
      }
      ++next;
    }
    if (asked.empty()) continue;
    std::string output;
    unsigned long startError = 0;
    const std::string directory = s.documentDirectory;
    // Its exit code is 1 when a name is not found: the output says which.
    if (platform::runAndCapture(commandLine, &output, &startError,
                                directory.empty() ? nullptr : &directory) < 0) {
      return found;
    }
    std::vector<std::string> askedNames;
    for (std::size_t i : asked) askedNames.push_back(names[i]);
    const std::vector<bool> answers = namesFoundByKpsewhich(askedNames, output);
    for (std::size_t k = 0; k < asked.size(); ++k) found[asked[k]] = answers[k];
  }
  return found;
}

std::string compilationOutputDirectory(const Settings& s) {
  std::string directory = s.auxDirectory.empty() ? s.documentDirectory : auxPath(s);
  while (directory.size() > 1 && platform::isPathSeparator(directory.back())) directory.pop_back();
  return directory;
}

std::vector<std::string> filesOpenedForWriting(const std::string& logText) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < logText.size()) {
    std::size_t end = logText.find('\n', start);
    if (end == std::string::npos) end = logText.size();
    std::string line = logText.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  std::vector<std::string> names;
  const std::string opening = " = `";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("\\openout", 0) != 0) continue;
    std::string text = lines[i];
    // A long name runs on into the next lines.
    for (std::size_t j = i; lines[j].size() == kLogLineLength && j + 1 < lines.size() &&
                            !endsWith(text, "'.");
         ++j) {
      text += lines[j + 1];
    }
    const std::size_t from = text.find(opening);
    if (from == std::string::npos || !endsWith(text, "'.")) continue;
    std::string name = text.substr(from + opening.size(), text.size() - 2 - from - opening.size());
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

std::vector<std::string> filesWrittenByCompilation(const Settings& s) {
  const std::string log =
      compilationOutputDirectory(s) + platform::kPathSeparator + s.documentName + ".log";
  std::ifstream in(platform::toFsPath(log), std::ios::binary);
  if (!in) return {};
  std::string text;
  char buffer[8192];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
  return filesOpenedForWriting(text);
}
