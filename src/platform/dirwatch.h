#pragma once
// Change notifications for a set of directories, each watched without its
// subdirectories.
//
// Windows gives every directory its own handle and event (asynchronous
// ReadDirectoryChangesW into two alternating buffers); Linux gives one
// inotify descriptor for all of them. The set hides the difference: it
// hands out the objects to wait on, and when one of them is signalled it
// collects what happened as records naming the directory they concern.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/event.h"

namespace platform {

enum class ChangeAction {
  // Contents or last-write time changed. Linux reports it when the writer
  // closes the file, so the writing is over; Windows reports the write
  // itself, and the writer may still hold the file.
  Modified,
  Added,       // created in the directory; a Modified follows once it has been written
  Removed,     // deleted from the directory
  RenamedOld,  // renamed away (the old name)
  RenamedNew,  // renamed to this name (the new name)
  Overflow,    // notifications were lost: anything may have changed
};

struct DirectoryChange {
  /// Index of the directory (as returned by add), or kAllDirectories for
  /// an overflow that concerns every directory of the set.
  std::size_t directory = 0;
  ChangeAction action = ChangeAction::Modified;
  /// The file name relative to the directory; empty for an overflow.
  std::string name;
};

constexpr std::size_t kAllDirectories = static_cast<std::size_t>(-1);

/// The most objects waitables() hands out, however many directories there
/// are, so that the caller can wait on them and a few of its own at once
/// (Windows waits on at most 64).
constexpr std::size_t kMaxDirectoryWaitables = 60;

/// The directories watched during one run of the watcher's lists.
class DirectoryWatchSet {
public:
  DirectoryWatchSet();
  ~DirectoryWatchSet();
  DirectoryWatchSet(const DirectoryWatchSet&) = delete;
  DirectoryWatchSet& operator=(const DirectoryWatchSet&) = delete;

  /// Appends a directory (a trailing separator is allowed) and starts
  /// watching it at once. The directory keeps its index even when it
  /// cannot be watched (then false is returned and it never reports).
  bool add(const std::string& directory);
  std::size_t size() const;
  /// The directory text as given to add().
  const std::string& directory(std::size_t index) const;

  /// The objects to wait on, in a fixed order, at most
  /// kMaxDirectoryWaitables of them; valid until the next add(). When the
  /// object at position k is signalled, call takeChanges(k).
  std::vector<Waitable*> waitables();

  /// Collects the notifications that woke waitables()[k], without waiting.
  /// The next read is issued before the collected ones are handed back,
  /// so changes made meanwhile are kept by the system.
  std::vector<DirectoryChange> takeChanges(std::size_t k);

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
