// Directory watches on Windows: every directory is opened for change
// notification and read asynchronously into two alternating buffers, each
// with its own auto-reset event to wait on.
//
// One wait takes at most 64 objects. A document with more directories than
// fit is watched through relays: each waits on the events of up to 63 of
// them and sets one event of its own when any completes, and the caller
// waits on the relays' events instead.

#include "platform/dirwatch.h"

#include <windows.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

#include "platform/unicode_win32.h"

namespace platform {

namespace {

constexpr DWORD kBufferSize = 8192;
// Last-write and creation-time changes as always, and file names too:
// editors that save by renaming a new file over the old one change no
// last-write time of the name that is watched.
constexpr DWORD kFilter =
    FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION | FILE_NOTIFY_CHANGE_FILE_NAME;

class HandleWaitable final : public Waitable {
public:
  HANDLE handle = nullptr;
  NativeWaitHandle nativeWaitHandle() const override { return handle; }
};

// One watched directory. The kernel writes into the buffers and the
// OVERLAPPED record while a read is pending, so the object never moves.
struct DirectoryWatch {
  std::string directory;
  HANDLE handle = INVALID_HANDLE_VALUE;
  OVERLAPPED overlapped{};
  HandleWaitable event;
  alignas(DWORD) BYTE buffers[2][kBufferSize];
  int current = 0;
  bool pending = false;

  bool issueRead() {
    HANDLE keep = overlapped.hEvent;
    ZeroMemory(&overlapped, sizeof overlapped);
    overlapped.hEvent = keep;
    pending = ReadDirectoryChangesW(handle, buffers[current], kBufferSize, FALSE, kFilter, nullptr,
                                    &overlapped, nullptr) != 0;
    return pending;
  }

  ~DirectoryWatch() {
    if (handle != INVALID_HANDLE_VALUE) {
      // The pending read must be over before its buffer goes away.
      if (pending) {
        DWORD bytes = 0;
        CancelIoEx(handle, &overlapped);
        GetOverlappedResult(handle, &overlapped, &bytes, TRUE);
      }
      CloseHandle(handle);
    }
    if (event.handle != nullptr) CloseHandle(event.handle);
  }
};

// Waits on the events of a group of directories for the caller, and
// remembers which of them completed a read. Its thread is stopped and
// joined when it goes.
class Relay {
public:
  // What the relay has seen: positions in the set's watches.
  std::set<std::size_t> takeCompleted() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(completed_);
  }
  Event& ready() { return ready_; }

  Relay(std::vector<std::size_t> members, const std::vector<std::unique_ptr<DirectoryWatch>>& watches)
      : members_(std::move(members)) {
    handles_.push_back(stop_.nativeWaitHandle());
    for (std::size_t index : members_) handles_.push_back(watches[index]->event.handle);
    thread_ = std::thread([this] { run(); });
  }
  ~Relay() {
    stop_.set();
    thread_.join();
  }
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // Gives back what it saw and was not taken: the events are set again,
  // for whoever waits on them next.
  void handBack(const std::vector<std::unique_ptr<DirectoryWatch>>& watches) {
    for (std::size_t index : takeCompleted()) SetEvent(watches[index]->event.handle);
  }

private:
  void run() {
    for (;;) {
      DWORD r = WaitForMultipleObjects(DWORD(handles_.size()), handles_.data(), FALSE, INFINITE);
      if (r == WAIT_OBJECT_0 || r >= WAIT_OBJECT_0 + handles_.size()) return;
      // The directory's event is taken by this wait; it is set again only
      // by the completion of the next read, which the caller issues.
      {
        std::lock_guard<std::mutex> lock(mutex_);
        completed_.insert(members_[r - WAIT_OBJECT_0 - 1]);
      }
      ready_.set();
    }
  }

  std::vector<std::size_t> members_;
  std::vector<HANDLE> handles_;
  Event stop_{Event::Reset::Manual};
  Event ready_{Event::Reset::Auto};
  std::mutex mutex_;
  std::set<std::size_t> completed_;
  std::thread thread_;
};

// A relay waits on its stop event and this many directories.
constexpr std::size_t kRelayMembers = MAXIMUM_WAIT_OBJECTS - 1;

}  // namespace

struct DirectoryWatchSet::Impl {
  std::vector<std::unique_ptr<DirectoryWatch>> watches;
  // Positions in watches of the directories that have a read pending.
  std::vector<std::size_t> waiting;
  // Only when the directories are more than kMaxDirectoryWaitables; they
  // go before the watches they wait on.
  std::vector<std::unique_ptr<Relay>> relays;

  // Before the set changes: what the relays saw and nobody took is not lost.
  void stopRelays() {
    for (auto& relay : relays) relay->handBack(watches);
    relays.clear();
  }
  ~Impl() { relays.clear(); }

  void collect(std::size_t index, std::vector<DirectoryChange>& changes);
};

DirectoryWatchSet::DirectoryWatchSet() : impl_(std::make_unique<Impl>()) {}
DirectoryWatchSet::~DirectoryWatchSet() = default;

bool DirectoryWatchSet::add(const std::string& directory) {
  impl_->stopRelays();
  auto watch = std::make_unique<DirectoryWatch>();
  watch->directory = directory;
  DirectoryWatch& w = *watch;
  impl_->watches.push_back(std::move(watch));
  w.handle = CreateFileW(toWide(directory).c_str(), FILE_LIST_DIRECTORY,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  if (w.handle == INVALID_HANDLE_VALUE) return false;
  w.event.handle = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (w.event.handle == nullptr) return false;
  w.overlapped.hEvent = w.event.handle;
  w.current = 0;
  if (!w.issueRead()) return false;
  impl_->waiting.push_back(impl_->watches.size() - 1);
  return true;
}

std::size_t DirectoryWatchSet::size() const { return impl_->watches.size(); }

const std::string& DirectoryWatchSet::directory(std::size_t index) const {
  return impl_->watches[index]->directory;
}

std::vector<Waitable*> DirectoryWatchSet::waitables() {
  std::vector<Waitable*> objects;
  if (impl_->waiting.size() <= kMaxDirectoryWaitables) {
    for (std::size_t index : impl_->waiting) objects.push_back(&impl_->watches[index]->event);
    return objects;
  }
  if (impl_->relays.empty()) {
    for (std::size_t first = 0; first < impl_->waiting.size() &&
                                impl_->relays.size() < kMaxDirectoryWaitables;
         first += kRelayMembers) {
      const std::size_t last = std::min(first + kRelayMembers, impl_->waiting.size());
      impl_->relays.push_back(std::make_unique<Relay>(
          std::vector<std::size_t>(impl_->waiting.begin() + std::ptrdiff_t(first),
                                   impl_->waiting.begin() + std::ptrdiff_t(last)),
          impl_->watches));
    }
  }
  for (auto& relay : impl_->relays) objects.push_back(&relay->ready());
  return objects;
}

std::vector<DirectoryChange> DirectoryWatchSet::takeChanges(std::size_t k) {
  std::vector<DirectoryChange> changes;
  if (!impl_->relays.empty()) {
    if (k >= impl_->relays.size()) return changes;
    for (std::size_t index : impl_->relays[k]->takeCompleted()) impl_->collect(index, changes);
    return changes;
  }
  if (k >= impl_->waiting.size()) return changes;
  impl_->collect(impl_->waiting[k], changes);
  return changes;
}

void DirectoryWatchSet::Impl::collect(std::size_t index, std::vector<DirectoryChange>& changes) {
  DirectoryWatch& w = *watches[index];
  if (!w.pending) return;
  DWORD bytes = 0;
  bool completed = GetOverlappedResult(w.handle, &w.overlapped, &bytes, FALSE) != 0;
  if (!completed && GetLastError() == ERROR_IO_INCOMPLETE) return;
  w.pending = false;

  // Start collecting the next changes into the other buffer before this
  // one is looked at.
  int filled = w.current;
  w.current = 1 - w.current;
  w.issueRead();

  // No bytes (or a failed read) means the system's buffer overflowed and
  // the records are lost.
  if (!completed || bytes == 0) {
    changes.push_back({index, ChangeAction::Overflow, {}});
    return;
  }
  const BYTE* buffer = w.buffers[filled];
  DWORD offset = 0;
  for (;;) {
    if (offset + sizeof(FILE_NOTIFY_INFORMATION) > kBufferSize) break;
    const auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer + offset);
    std::size_t length = std::min<std::size_t>(record->FileNameLength / sizeof(WCHAR), 255);
    length = std::min<std::size_t>(
        length, (kBufferSize - offset - offsetof(FILE_NOTIFY_INFORMATION, FileName)) / sizeof(WCHAR));
    std::wstring name(record->FileName, length);
    ChangeAction action;
    switch (record->Action) {
      case FILE_ACTION_ADDED: action = ChangeAction::Added; break;
      case FILE_ACTION_REMOVED: action = ChangeAction::Removed; break;
      case FILE_ACTION_MODIFIED: action = ChangeAction::Modified; break;
      case FILE_ACTION_RENAMED_OLD_NAME: action = ChangeAction::RenamedOld; break;
      case FILE_ACTION_RENAMED_NEW_NAME: action = ChangeAction::RenamedNew; break;
      default: action = ChangeAction::Removed; break;
    }
    changes.push_back({index, action, toUtf8(name)});
    if (record->NextEntryOffset == 0) break;
    offset += record->NextEntryOffset;
  }
}

}  // namespace platform
