/*
 * Resolves a program name to a path or an errno value: a name with a slash is taken as a path, a
 * bare one is looked up along PATH.
 */
#include "platform/program_search_posix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace platform {

// Returns 0 on success; on failure *path keeps its old value.
unsigned long findProgram(const std::string& name, std::string* path) {
  if (name.empty()) return ENOENT;
  if (name.find('/') != std::string::npos) {
    std::string full = name;
    // Relative to the program's current directory, also when the child is
    // to start somewhere else.
    if (name[0] != '/') {
      char cwd[PATH_MAX];
      if (::getcwd(cwd, sizeof cwd)) full = std::string(cwd) + "/" + name;
    }
    struct stat st;
    if (::stat(full.c_str(), &st) != 0) return static_cast<unsigned long>(errno);
    *path = full;
    return 0;
  }
  const char* pathVariable = std::getenv("PATH");
  const std::string searchPath = pathVariable ? pathVariable : "/usr/local/bin:/usr/bin:/bin";
  unsigned long result = ENOENT;
  std::size_t begin = 0;
  // For "/a:/b" begin goes 0, 3, 6, and 6 exceeds the size 5.
  while (begin <= searchPath.size()) {
    std::size_t end = searchPath.find(':', begin);
    if (end == std::string::npos) end = searchPath.size();
    const std::string directory = searchPath.substr(begin, end - begin);
    begin = end + 1;
    // An empty entry traditionally means the current directory; skipping it and relative ones
    // keeps the search independent of that directory.
    if (directory.empty() || directory[0] != '/') continue;
    const std::string candidate =
        directory + (directory.back() == '/' ? "" : "/") + name;
    struct stat st;
    if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::access(candidate.c_str(), X_OK) == 0) {
      *path = candidate;
      return 0;
    }
    // Remembered while the search goes on: a later executable match still wins.
    result = EACCES;
  }
  return result;
}

}  // namespace platform
