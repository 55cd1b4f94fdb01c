/*
 * Enumerates the directory entries that match a pattern and tells whether a single path is a
 * directory. FindFirstFileW opens the search and fetches its first match in one call, so the
 * constructor leaves that match in data and next() hands it out before asking for another.
 */
#include "platform/dirsearch.h"

#include <windows.h>

#include "platform/unicode_win32.h"

namespace platform {

struct DirectorySearch::Impl {
  std::string directoryPart;
  HANDLE handle = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW data{};
  bool havePending = false;  // data holds a match not yet delivered
  ~Impl() {
    if (handle != INVALID_HANDLE_VALUE) FindClose(handle);
  }
};

DirectorySearch::DirectorySearch(const std::string& pattern) : impl_(std::make_unique<Impl>()) {
  // The cut keeps the separator, so a match name can be appended directly: "a\b\*.tex" gives
  // "a\b\" and "c:*.tex" gives "c:".
  const std::size_t cut = pattern.find_last_of("\\/:");
  if (cut != std::string::npos) impl_->directoryPart = pattern.substr(0, cut + 1);
  impl_->handle = FindFirstFileW(toWide(pattern).c_str(), &impl_->data);
  impl_->havePending = impl_->handle != INVALID_HANDLE_VALUE;
}

DirectorySearch::~DirectorySearch() = default;

bool DirectorySearch::next(DirectoryMatch& match) {
  if (impl_->handle == INVALID_HANDLE_VALUE) return false;
  // The pending match must go out before the search advances, or the first entry would be lost.
  // Resetting the handle below keeps the destructor from closing it twice and makes later calls
  // return false.
  if (!impl_->havePending && !FindNextFileW(impl_->handle, &impl_->data)) {
    FindClose(impl_->handle);
    impl_->handle = INVALID_HANDLE_VALUE;
    return false;
  }
  impl_->havePending = false;
  match.name = toUtf8(impl_->data.cFileName);
  match.isDirectory = (impl_->data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  match.isLink = (impl_->data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  return true;
}

const std::string& DirectorySearch::directoryPart() const { return impl_->directoryPart; }

bool readAttributes(const std::string& path, bool& isDirectory) {
  if (path.empty()) return false;
  const DWORD attributes = GetFileAttributesW(toWide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  isDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return true;
}

}  // namespace platform
