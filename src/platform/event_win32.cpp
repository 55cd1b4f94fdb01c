// Events as Win32 event objects, waited on with WaitForMultipleObjects.

#include "platform/event.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace platform {

// The reset mode goes to the system here: created with FALSE, the event is cleared by the wait
// that succeeds on it.
Event::Event(Reset reset, bool initiallySet)
    : reset_(reset),
      handle_(::CreateEventW(nullptr, reset == Reset::Manual ? TRUE : FALSE,
                             initiallySet ? TRUE : FALSE, nullptr)) {
  // Without a handle no wait could ever work; there is nothing sound to go
  // on with.
  if (handle_ == nullptr) {
    std::fprintf(stderr, "Cannot create an event: system error %lu\n",
                 static_cast<unsigned long>(::GetLastError()));
    std::abort();
  }
}

Event::~Event() { ::CloseHandle(handle_); }

void Event::set() {
  // The increment has to come before SetEvent: its release pairs with the acquire load in
  // consumeSignal(), so that a thread woken by this event sees what was written before set().
  sets_.fetch_add(1, std::memory_order_release);
  ::SetEvent(handle_);
}

void Event::reset() { ::ResetEvent(handle_); }

// The system resets an auto-reset event as it releases the one waiter.
bool Event::consumeSignal() {
  sets_.load(std::memory_order_acquire);
  return true;
}

// On an auto-reset event a successful test takes the signal, so a second call gives false until
// the next set().
bool Event::isSet() { return ::WaitForSingleObject(handle_, 0) == WAIT_OBJECT_0 && consumeSignal(); }

bool Event::wait(int timeoutMs) {
  DWORD ms = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
  return ::WaitForSingleObject(handle_, ms) == WAIT_OBJECT_0 && consumeSignal();
}

NativeWaitHandle Event::nativeWaitHandle() const { return handle_; }

int waitForAny(std::span<Waitable* const> objects, int timeoutMs) {
  if (objects.empty() || objects.size() > MAXIMUM_WAIT_OBJECTS) return kWaitFailed;
  std::vector<HANDLE> handles(objects.size());
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (objects[i] == nullptr) return kWaitFailed;
    handles[i] = objects[i]->nativeWaitHandle();
  }
  DWORD ms = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
  DWORD start = ::GetTickCount();
  for (;;) {
    DWORD r = ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, ms);
    if (r == WAIT_TIMEOUT) return kWaitTimeout;
    // The result is WAIT_OBJECT_0 plus the lowest signalled index; WAIT_FAILED lies outside this
    // range and ends in the else branch.
    if (r >= WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + handles.size()) {
      std::size_t i = r - WAIT_OBJECT_0;
      if (objects[i]->consumeSignal()) return static_cast<int>(i);
    } else {
      return kWaitFailed;
    }
    // Reached when consumeSignal() refused the signal, to wait only for the time left. With 500 ms
    // and 120 spent, 380 remain, and start moves on so that the 120 are not subtracted twice.
    if (ms != INFINITE) {
      DWORD spent = ::GetTickCount() - start;
      if (spent >= ms) return kWaitTimeout;
      ms -= spent;
      start = ::GetTickCount();
    }
  }
}

}  // namespace platform
