#pragma once
// Searching one directory for the names that match a wildcard pattern
// ("*" and "?" in the last path component), the way FindFirstFileW and
// FindNextFileW do on Windows.

#include <memory>
#include <string>

namespace platform {

/// One name found by a DirectorySearch: the bare name (no directory part)
/// and whether it is a directory.
struct DirectoryMatch {
  std::string name;
  bool isDirectory = false;
};

/// A search over the directory named by the pattern's directory part for
/// the names matching its last component. Windows: FindFirstFileW (case
/// as the file system decides). POSIX: readdir with a case-sensitive
/// "*"/"?" matcher; "." and ".." are reported like FindFirstFileW does
/// when the pattern matches them. The search handle is closed by the
/// destructor.
class DirectorySearch {
public:
  explicit DirectorySearch(const std::string& pattern);
  ~DirectorySearch();
  DirectorySearch(const DirectorySearch&) = delete;
  DirectorySearch& operator=(const DirectorySearch&) = delete;

  /// The next match, in the order the system delivers them; false when
  /// none is left (or the search could not start).
  bool next(DirectoryMatch& match);

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// True when the name's last component matches the pattern: "*" any run
/// of characters (also none), "?" exactly one character (a whole UTF-8
/// sequence), everything else itself, case counting.
bool wildcardMatch(const std::string& pattern, const std::string& name);

}  // namespace platform
