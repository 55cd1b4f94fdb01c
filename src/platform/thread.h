#pragma once
// Threads that others can wait for and test without waiting.

#include <functional>
#include <memory>
#include <thread>

#include "platform/event.h"

namespace platform {

/// A thread running one function, with an "ended" event. Hold it in a
/// std::shared_ptr: whoever wants to wait copies the pointer first, so a
/// wait stays valid while another thread replaces the owner's pointer.
/// The destructor waits for the thread to end.
class Thread {
public:
  /// Starts body on a new thread; nullptr when the thread cannot start.
  static std::shared_ptr<Thread> start(std::function<int()> body);
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  /// Zero-time test: true once the body has returned.
  bool hasEnded();
  /// Waits without a time limit until the body has returned; returns its
  /// exit code. May be called from several threads and more than once.
  int join();
  /// The body's return value; meaningful once hasEnded().
  int exitCode() const { return exitCode_; }
  /// Signalled (manual reset) when the body has returned.
  Waitable& endedEvent() { return ended_; }
  /// True when called on this thread itself.
  bool isCurrentThread() const;

private:
  Thread() = default;
  Event ended_{Event::Reset::Manual};
  int exitCode_ = 0;
  std::thread thread_;
  std::once_flag joinOnce_;
};

}  // namespace platform
