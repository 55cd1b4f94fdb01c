#include "platform/thread.h"

#include <system_error>

namespace platform {

std::shared_ptr<Thread> Thread::start(std::function<int()> body) {
  std::shared_ptr<Thread> thread(new Thread());
  std::shared_ptr<State> state = thread->state_;
  try {
    thread->thread_ = std::thread([state, body = std::move(body)]() {
      state->id.store(std::this_thread::get_id());
      int code = body ? body() : 0;
      state->exitCode.store(code);
      state->done.store(true, std::memory_order_release);
      state->ended.set();
    });
  } catch (const std::system_error&) {
    return nullptr;
  }
  // Also stored here, so that the owner sees the id before the body runs.
  state->id.store(thread->thread_.get_id());
  return thread;
}

Thread::~Thread() {
  if (!thread_.joinable()) return;
  if (isCurrentThread()) {
    // The last owner let go from inside the body: nobody can wait for it
    // any more, and the body still holds the shared state.
    thread_.detach();
    return;
  }
  std::call_once(joinOnce_, [this] { thread_.join(); });
}

bool Thread::hasEnded() const { return state_->done.load(std::memory_order_acquire); }

int Thread::join() {
  if (isCurrentThread()) return state_->exitCode.load();
  // call_once lets one caller join while the others wait for it to finish.
  std::call_once(joinOnce_, [this] { thread_.join(); });
  return state_->exitCode.load();
}

int Thread::exitCode() const { return state_->exitCode.load(); }

Waitable& Thread::endedEvent() { return state_->ended; }

bool Thread::isCurrentThread() const { return state_->id.load() == std::this_thread::get_id(); }

std::shared_ptr<Thread> ThreadSlot::get() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return thread_;
}

void ThreadSlot::replace(std::shared_ptr<Thread> thread) {
  std::shared_ptr<Thread> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    old = std::move(thread_);
    thread_ = std::move(thread);
  }
  // old is let go here, outside the lock.
}

bool ThreadSlot::running() const {
  const std::shared_ptr<Thread> thread = get();
  return thread && !thread->hasEnded();
}

void ThreadSlot::waitForEnd() const {
  for (;;) {
    const std::shared_ptr<Thread> thread = get();
    if (!thread || thread->isCurrentThread()) return;
    thread->join();
    // Replaced while we waited: wait for the new one too.
    if (get() == thread) return;
  }
}

}  // namespace platform
