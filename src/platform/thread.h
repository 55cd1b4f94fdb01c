#pragma once
// Threads that others can wait for and test without waiting.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/event.h"

namespace platform {

/// A thread running one function, with an "ended" event. Hold it in a
/// std::shared_ptr: whoever wants to wait copies the pointer first, so a
/// wait stays valid while another thread replaces the owner's pointer.
/// The destructor waits for the thread to end (unless it runs on that very
/// thread, which then finishes on its own).
class Thread {
public:
  /// Starts body on a new thread; nullptr when the thread cannot start.
  static std::shared_ptr<Thread> start(std::function<int()> body);
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  /// Zero-time test: true once the body has returned.
  bool hasEnded() const;
  /// Waits without a time limit until the body has returned; returns its
  /// exit code. May be called from several threads and more than once.
  /// Called on the thread itself it cannot wait and returns at once.
  int join();
  /// The body's return value; meaningful once hasEnded().
  int exitCode() const;
  /// Signalled (manual reset) when the body has returned.
  Waitable& endedEvent();
  /// True when called on this thread itself.
  bool isCurrentThread() const;

private:
  // What the running body shares with its owner; the thread keeps it alive
  // for as long as it runs.
  struct State {
    Event ended{Event::Reset::Manual};
    std::atomic<int> exitCode{0};
    std::atomic<bool> done{false};
    std::atomic<std::thread::id> id{};
  };

  Thread() = default;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::thread thread_;
  std::once_flag joinOnce_;
};

/// The one thread of a kind (the build worker, the watcher), held under a
/// mutex: its owner replaces it while other threads copy the pointer to
/// wait on it or test it.
class ThreadSlot {
public:
  /// The thread put in last, or nullptr.
  std::shared_ptr<Thread> get() const;
  /// Puts thread in its place (nullptr empties the slot). The thread it
  /// replaces is let go after the mutex: letting go of the last pointer
  /// waits for the thread.
  void replace(std::shared_ptr<Thread> thread);
  /// True when the slot holds a thread that has not ended.
  bool running() const;
  /// Waits until the thread in the slot has ended, and any thread put in
  /// meanwhile too. Returns at once when called on that thread itself.
  void waitForEnd() const;

private:
  mutable std::mutex mutex_;
  std::shared_ptr<Thread> thread_;
};

}  // namespace platform
