/*
 * Lists one directory through readdir and hands out the entries whose names pass wildcardMatch.
 * The constructor splits the pattern and opens the directory; each call of next reads on to the
 * following match, and the open handle in Impl is the only state between calls. A null handle
 * means there is nothing more to deliver, whether the opening failed or the end was reached.
 */
#include "platform/dirsearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace platform {

struct DirectorySearch::Impl {
  std::string directoryPart;
  std::string namePattern;
  DIR* dir = nullptr;
  ~Impl() {
    if (dir) closedir(dir);
  }
};

DirectorySearch::DirectorySearch(const std::string& pattern) : impl_(std::make_unique<Impl>()) {
  const std::size_t slash = pattern.rfind('/');
  std::string directory;
  if (slash == std::string::npos) {
    // The current directory is opened as ".", but directoryPart stays empty, so that a match's
    // path is its bare name.
    directory = ".";
    impl_->namePattern = pattern;
  } else {
    impl_->directoryPart = pattern.substr(0, slash + 1);
    directory = impl_->directoryPart;
    impl_->namePattern = pattern.substr(slash + 1);
  }
  // An empty last component matches nothing, as on Windows.
  if (!impl_->namePattern.empty()) impl_->dir = opendir(directory.c_str());
}

// Defaulted here because unique_ptr needs the complete Impl to delete it.
DirectorySearch::~DirectorySearch() = default;

bool DirectorySearch::next(DirectoryMatch& match) {
  if (!impl_->dir) return false;
  while (const dirent* entry = readdir(impl_->dir)) {
    const std::string name = entry->d_name;
    if (!wildcardMatch(impl_->namePattern, name)) continue;
    bool directory = entry->d_type == DT_DIR;
    bool link = entry->d_type == DT_LNK;
    // Some file systems leave the type out of the entry, so it is asked for without following a
    // link.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(dirfd(impl_->dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        link = S_ISLNK(st.st_mode);
        directory = S_ISDIR(st.st_mode);
      }
    }
    if (link) {
      // A link counts as what it points to, the way a directory search
      // on Windows sees a linked folder as a folder.
      struct stat st;
      // With flags 0 the link is followed; a dangling one makes the call fail and counts as no
      // directory.
      directory = fstatat(dirfd(impl_->dir), entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    match.name = name;
    match.isDirectory = directory;
    match.isLink = link;
    return true;
  }
  // Clearing the pointer keeps later calls returning false and the destructor from closing the
  // handle again.
  closedir(impl_->dir);
  impl_->dir = nullptr;
  return false;
}

const std::string& DirectorySearch::directoryPart() const { return impl_->directoryPart; }

bool readAttributes(const std::string& path, bool& isDirectory) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return false;
  isDirectory = S_ISDIR(st.st_mode);
  return true;
}

}  // namespace platform
