#pragma once
// What a poller needs to know of files and the file systems they lie on:
// whether a directory's file system can be trusted to send a change
// notification for every change, and a file's size and time from one
// status call.

#include <cstdint>
#include <string>

namespace platform {

/// The name of the file system a directory lies on ("FUSE", "NFS", "9p",
/// "network drive" ...) when its change notifications cannot be trusted:
/// a change made on another machine, or underneath the mount, sends none.
/// Empty for a local file system, and when the directory cannot be
/// examined.
std::string untrustedFileSystem(const std::string& directory);

/// A file's size and modification time (at the file system's full
/// precision), or exists false when it cannot be examined.
struct FileStamp {
  bool exists = false;
  uint64_t size = 0;
  int64_t modifiedNs = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
FileStamp fileStamp(const std::string& path);

}  // namespace platform
