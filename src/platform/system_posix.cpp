/*
 * Answers questions about the process and its paths straight from the system: /proc, the
 * environment, the working directory and file status. Failures come back as empty strings, nullopt
 * or false rather than exceptions of its own. Nothing is cached, so a later change of directory or
 * environment shows in the next call. Relative names are resolved on the current directory, and
 * program lookups go through findProgram, where 0 means found.
 */
#include "platform/system.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/program_search_posix.h"

namespace platform {

const std::size_t kMaxPath = PATH_MAX;
const char kPathSeparator = '/';

bool isPathSeparator(char c) { return c == '/'; }

bool isRelativePath(const std::string& path) { return path.empty() || path[0] != '/'; }

bool samePath(const std::string& a, const std::string& b) { return a == b; }

std::string executablePath() {
  std::vector<char> buffer(PATH_MAX + 1);
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return std::string();
  // readlink writes no terminator, so the length must come from its return value.
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

std::optional<std::string> getEnvironmentVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

namespace {

// A relative or empty variable counts as unset and falls through to HOME. underHome must carry
// both its slashes: HOME "/home/u" with "/.config/" and "prog" gives "/home/u/.config/prog".
std::string userDirectory(const char* variable, const char* underHome, const std::string& program) {
  const char* base = std::getenv(variable);
  if (base != nullptr && base[0] == '/') return std::string(base) + "/" + program;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home) + underHome + program;
  return std::string();
}

}  // namespace

std::string userStateDirectory(const std::string& program) {
  return userDirectory("XDG_STATE_HOME", "/.local/state/", program);
}

std::string userConfigDirectory(const std::string& program) {
  return userDirectory("XDG_CONFIG_HOME", "/.config/", program);
}

std::string currentDirectory() {
  std::vector<char> buffer(PATH_MAX + 1);
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return std::string();
  return std::string(buffer.data());
}

bool setCurrentDirectory(const std::string& path) { return ::chdir(path.c_str()) == 0; }

std::string fullPath(const std::string& path) {
  if (path.empty()) return std::string();
  std::string joined = path;
  if (isRelativePath(path)) {
    std::string cwd = currentDirectory();
    if (cwd.empty()) return std::string();
    // A current directory of "/" already ends in the separator; adding another would give
    // "//name".
    joined = cwd + (cwd.back() == '/' ? "" : "/") + path;
  }
  // Lexically, like GetFullPathNameW: the file need not exist and links
  // are not followed.
  std::string full = std::filesystem::path(joined).lexically_normal().string();
  // "dir/." normalises to "dir/"; keep a trailing separator only where the
  // name had one.
  if (full.size() > 1 && full.back() == '/' && path.back() != '/') full.pop_back();
  // From "/a/b", ".." normalises to "/a/" and leaves as "/a", while "c/" stays "/a/b/c/"; the size
  // test keeps the root "/" whole.
  return full;
}

std::string findGsview() {
  std::string path;
  return findProgram("gv", &path) == 0 ? path : "gv";
}

bool programOnPath(const std::string& name) {
  std::string path;
  return findProgram(name, &path) == 0;
}

// Read it right after the failing call, since later library calls may overwrite errno.
unsigned long lastErrorCode() { return static_cast<unsigned long>(errno); }

}  // namespace platform

namespace platform {

bool isOwnOutputFile(const std::string& path) {
  struct stat target;
  if (::stat(path.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) return false;
  for (int fd : {1, 2}) {
    struct stat out;
    // Device and inode together identify the file, so another spelling, a symbolic link or a hard
    // link still matches. A closed descriptor fails fstat and is passed over; terminals and pipes
    // are not regular files.
    if (::fstat(fd, &out) == 0 && S_ISREG(out.st_mode) && out.st_dev == target.st_dev &&
        out.st_ino == target.st_ino)
      return true;
  }
  return false;
}

}  // namespace platform
