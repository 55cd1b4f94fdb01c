/*
 * Counts nested acquisitions with depth_, so the observer hears only of the outermost take and
 * release, both times while the mutex is still held.
 */
#include "platform/console_lock.h"

namespace platform {

void ConsoleLock::lock() {
  mutex_.lock();
  if (depth_++ == 0 && observer_ != nullptr) observer_->consoleTaken();
}

bool ConsoleLock::try_lock() {
  if (!mutex_.try_lock()) return false;
  if (depth_++ == 0 && observer_ != nullptr) observer_->consoleTaken();
  return true;
}

void ConsoleLock::unlock() {
  if (--depth_ == 0 && observer_ != nullptr) observer_->consoleReleased();
  mutex_.unlock();
}

}  // namespace platform
