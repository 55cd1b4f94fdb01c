#pragma once
// Searching one directory for the names that match a wildcard pattern
// ("*" and "?" in the last path component), the way FindFirstFileW and
// FindNextFileW do on Windows, and reading one path's attributes.

#include <memory>
#include <string>

namespace platform {

/// One name found by a DirectorySearch: the bare name (no directory part),
/// whether it is a directory (a link counts as what it points to), and
/// whether it is a link (a symbolic link, or on Windows any reparse point
/// such as a junction), which may lead anywhere.
struct DirectoryMatch {
  std::string name;
  bool isDirectory = false;
  bool isLink = false;
};

/// A search over the directory named by the pattern's directory part for
/// the names matching its last component. Windows: FindFirstFileW (case
/// as the file system decides). POSIX: readdir with wildcardMatch, case
/// counting; "." and ".." are reported like FindFirstFileW does when the
/// pattern matches them. The search handle is closed by the destructor.
class DirectorySearch {
public:
  explicit DirectorySearch(const std::string& pattern);
  ~DirectorySearch();
  DirectorySearch(const DirectorySearch&) = delete;
  DirectorySearch& operator=(const DirectorySearch&) = delete;

  /// The next match, in the order the system delivers them; false when
  /// none is left (or the search could not start).
  bool next(DirectoryMatch& match);

  /// The pattern's directory part: its text up to and including the last
  /// path separator of this platform ("\\", "/" or ":" on Windows, "/" on
  /// POSIX), or "" when it has none. A match's path is this followed by
  /// the match's name.
  const std::string& directoryPart() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// True when name matches pattern as a whole: "*" any run of characters
/// (also none), "?" exactly one character (a whole UTF-8 sequence),
/// everything else itself, case counting.
bool wildcardMatch(const std::string& pattern, const std::string& name);

/// Reads a path's attributes (GetFileAttributesW, stat): false when the
/// path does not exist or cannot be reached; otherwise sets isDirectory.
bool readAttributes(const std::string& path, bool& isDirectory);

}  // namespace platform
