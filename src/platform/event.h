#pragma once
// Events and waiting on several objects at once.
//
// A Waitable is anything a thread can block on together with other
// Waitables: an Event, the end of a Thread, the end of a child process, a
// directory watch. On POSIX each one is a file descriptor that poll()
// reports readable; on Windows it is a HANDLE for WaitForMultipleObjects.

#include <atomic>
#include <cstdint>
#include <span>

namespace platform {

#ifdef _WIN32
using NativeWaitHandle = void*;   // HANDLE
#else
using NativeWaitHandle = int;     // file descriptor
#endif

/// Something that can be waited on with waitForAny().
class Waitable {
public:
  virtual ~Waitable() = default;
  /// The descriptor or handle that becomes signalled.
  virtual NativeWaitHandle nativeWaitHandle() const = 0;
  /// Called by waitForAny() when the object was seen signalled. Returns
  /// false when the signal was already taken by another waiter (an
  /// auto-reset event that lost the race), so the wait goes on. Objects
  /// whose signal stays (manual-reset events, ended threads) return true.
  virtual bool consumeSignal() { return true; }
};

/// A manual- or auto-reset event, initially clear unless asked otherwise.
/// Owns its descriptor or handle. Like a mutex, it orders memory: what a
/// thread wrote before set() is visible to the thread that sees the event
/// signalled (wait, isSet or waitForAny returning it).
class Event final : public Waitable {
public:
  enum class Reset { Manual, Auto };
  explicit Event(Reset reset = Reset::Manual, bool initiallySet = false);
  ~Event() override;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void set();
  void reset();
  /// True when signalled, without waiting. For an auto-reset event a true
  /// result consumes the signal.
  bool isSet();
  /// Waits until signalled or the timeout (milliseconds, -1 = forever)
  /// passes. Returns true when signalled.
  bool wait(int timeoutMs = -1);

  NativeWaitHandle nativeWaitHandle() const override;
  bool consumeSignal() override;

private:
  Reset reset_;
  NativeWaitHandle handle_;
  // Counts set() calls with release order; a waiter that saw the signal
  // reads it with acquire order. The descriptor alone orders nothing that
  // the language (or a race detector) can see.
  std::atomic<uint64_t> sets_{0};
};

/// Results of waitForAny() besides an index.
constexpr int kWaitTimeout = -1;
constexpr int kWaitFailed = -2;

/// Blocks until one of the objects is signalled or the timeout
/// (milliseconds, -1 = forever) passes. When several are signalled the
/// lowest index wins. Returns that index, kWaitTimeout or kWaitFailed.
int waitForAny(std::span<Waitable* const> objects, int timeoutMs = -1);

}  // namespace platform
