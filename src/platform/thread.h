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

}  // namespace platform
