// Directory watches on Linux: one inotify instance for the whole set (the
// per-user number of instances is small), one watch per directory. The
// instance's descriptor is the one object to wait on.

#include "platform/dirwatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

namespace platform {

namespace {

class DescriptorWaitable final : public Waitable {
public:
  int fd = -1;
  NativeWaitHandle nativeWaitHandle() const override { return fd; }
};

// A file counts as modified when its writer closes it, not at every write:
// IN_MODIFY also comes with the truncation that starts an in-place save
// and with each part of a longer write, and a file read then is half
// written. A file created in the directory is reported once more when its
// creator closes it. Deletions and renames are reported too, so that a file
// replaced by an editor's save is seen.
constexpr uint32_t kWatchMask =
    IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR;

}  // namespace

struct DirectoryWatchSet::Impl {
  DescriptorWaitable waitable;
  std::vector<std::string> directories;
  // Two texts naming one directory share the kernel's watch.
  std::map<int, std::vector<std::size_t>> byWatch;
  ~Impl() {
    if (waitable.fd >= 0) ::close(waitable.fd);
  }
};

DirectoryWatchSet::DirectoryWatchSet() : impl_(std::make_unique<Impl>()) {}
DirectoryWatchSet::~DirectoryWatchSet() = default;

bool DirectoryWatchSet::add(const std::string& directory) {
  std::size_t index = impl_->directories.size();
  impl_->directories.push_back(directory);
  if (impl_->waitable.fd < 0) {
    impl_->waitable.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (impl_->waitable.fd < 0) return false;
  }
  std::string path = directory;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) path.push_back('.');
  int wd = inotify_add_watch(impl_->waitable.fd, path.c_str(), kWatchMask);
  if (wd < 0) return false;
  impl_->byWatch[wd].push_back(index);
  return true;
}

std::size_t DirectoryWatchSet::size() const { return impl_->directories.size(); }

const std::string& DirectoryWatchSet::directory(std::size_t index) const {
  return impl_->directories[index];
}

std::vector<Waitable*> DirectoryWatchSet::waitables() {
  if (impl_->waitable.fd < 0 || impl_->byWatch.empty()) return {};
  return {&impl_->waitable};
}

std::vector<DirectoryChange> DirectoryWatchSet::takeChanges(std::size_t) {
  std::vector<DirectoryChange> changes;
  if (impl_->waitable.fd < 0) return changes;
  alignas(inotify_event) char buffer[16384];
  // Everything queued now is one batch; later events wake the next wait.
  for (;;) {
    ssize_t got = ::read(impl_->waitable.fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // EAGAIN: the queue is empty
    for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += ssize_t(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        changes.push_back({kAllDirectories, ChangeAction::Overflow, {}});
        continue;
      }
      if (event->mask & IN_IGNORED) {
        impl_->byWatch.erase(event->wd);  // the directory went away
        continue;
      }
      // Subdirectories are not watched, and their entries are no files.
      if ((event->mask & IN_ISDIR) || event->len == 0) continue;
      ChangeAction action;
      if (event->mask & IN_CLOSE_WRITE) {
        action = ChangeAction::Modified;
      } else if (event->mask & IN_CREATE) {
        action = ChangeAction::Added;
      } else if (event->mask & IN_MOVED_TO) {
        action = ChangeAction::RenamedNew;
      } else if (event->mask & IN_DELETE) {
        action = ChangeAction::Removed;
      } else if (event->mask & IN_MOVED_FROM) {
        action = ChangeAction::RenamedOld;
      } else {
        continue;
      }
      auto found = impl_->byWatch.find(event->wd);
      if (found == impl_->byWatch.end()) continue;
      std::string name(event->name, strnlen(event->name, event->len));
      for (std::size_t index : found->second) changes.push_back({index, action, name});
    }
  }
  return changes;
}

}  // namespace platform
