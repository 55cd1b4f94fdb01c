#pragma once
// The process-wide console lock as a type of its own: a recursive mutex
// that can be tried without waiting, and that tells an observer when a
// thread starts and ends a stretch of console output. The terminal prompt
// is that observer: it takes its line off the screen before somebody
// else writes and puts it back afterwards.

#include <mutex>

namespace platform {

class ConsoleLock {
public:
  /// Told, with the lock held, at a thread's outermost acquisition and
  /// just before its outermost release. It must not take the lock again
  /// in another thread's name, nor wait for one.
  class Observer {
  public:
    virtual void consoleTaken() = 0;
    virtual void consoleReleased() = 0;

  protected:
    ~Observer() = default;
  };

  ConsoleLock() = default;
  ConsoleLock(const ConsoleLock&) = delete;
  ConsoleLock& operator=(const ConsoleLock&) = delete;

  void lock();
  /// Takes the lock only when nobody else holds it right now.
  bool try_lock();
  void unlock();

  /// Sets or clears (nullptr) the observer. Call it while holding the lock.
  void setObserver(Observer* observer) { observer_ = observer; }

private:
  std::recursive_mutex mutex_;
  // Both are touched only by the thread that holds mutex_.
  int depth_ = 0;
  Observer* observer_ = nullptr;
};

}  // namespace platform
