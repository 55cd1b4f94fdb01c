#include "texjobs/paths.h"

#include "control/settings.h"
#include "platform/system.h"

std::optional<std::size_t> fileExtension(std::string_view path) {
  // A drive colon is no directory boundary for this purpose: "C:x.tex" still
  // has the extension "tex".
  for (std::size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (c == '.') return i;
    if (c != ':' && platform::isPathSeparator(c)) return std::nullopt;
  }
  return std::nullopt;
}

std::size_t fileNamePart(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (platform::isPathSeparator(path[i - 1])) return i;
  }
  return 0;
}

bool directoryPart(std::string_view path, std::string& out, std::size_t bufferSize) {
  std::size_t length = fileNamePart(path);
  if (bufferSize == 0 || length + 1 > bufferSize) return false;
  out.assign(path.substr(0, length));
  // "C:/" names the same root as "C:\"; write it the platform's way.
  if (out.size() >= 2 && out[out.size() - 2] == ':') out.back() = platform::kPathSeparator;
  return true;
}

bool auxDirectoryIsAbsolute(const std::string& auxDirectory) {
  // A name that begins with a separator is rooted on Windows too (on the
  // current drive, the document's); joined to the document directory it
  // would name another place than the one the engine writes into.
  return !auxDirectory.empty() &&
         (!platform::isRelativePath(auxDirectory) || platform::isPathSeparator(auxDirectory[0]));
}

std::string auxPath(const Settings& s) {
  if (auxDirectoryIsAbsolute(s.auxDirectory)) return s.auxDirectory;
  return s.documentDirectory + s.auxDirectory;
}

std::string depPath(const Settings& s) {
  return auxPath(s) + platform::kPathSeparator + s.documentName + ".dep";
}

std::string preambleDepPath(const Settings& s) {
  return auxPath(s) + platform::kPathSeparator + s.documentName + "-preamble.dep";
}
