// Events as eventfd descriptors, so that one poll() can wait on events,
// inotify, pipes and pidfds together.

#include "platform/event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <vector>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// What is left of a timeout that started at `start`; -1 stays forever.
int remainingMs(int timeoutMs, Clock::time_point start) {
  if (timeoutMs < 0) return -1;
  auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  return spent >= timeoutMs ? 0 : static_cast<int>(timeoutMs - spent);
}

// poll() that goes on after a signal interrupted it, keeping the deadline.
int pollRetrying(pollfd* fds, nfds_t count, int timeoutMs) {
  auto start = Clock::now();
  for (;;) {
    int r = ::poll(fds, count, remainingMs(timeoutMs, start));
    if (r >= 0 || errno != EINTR) return r;
  }
}

}  // namespace

Event::Event(Reset reset, bool initiallySet)
    : reset_(reset), handle_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // Without a descriptor no wait could ever work; there is nothing sound
  // to go on with.
  if (handle_ < 0) {
    std::fprintf(stderr, "Cannot create an event: %s\n", std::strerror(errno));
    std::abort();
  }
  if (initiallySet) set();
}

Event::~Event() { ::close(handle_); }

void Event::set() {
  sets_.fetch_add(1, std::memory_order_release);
  uint64_t one = 1;
  // The counter only has to be non-zero; a full counter (EAGAIN) is set too.
  while (::write(handle_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void Event::reset() {
  uint64_t value;
  while (::read(handle_, &value, sizeof value) < 0 && errno == EINTR) {
  }
}

bool Event::consumeSignal() {
  if (reset_ == Reset::Manual) {
    sets_.load(std::memory_order_acquire);
    return true;
  }
  uint64_t value;
  for (;;) {
    if (::read(handle_, &value, sizeof value) == sizeof value) {
      sets_.load(std::memory_order_acquire);
      return true;
    }
    if (errno != EINTR) return false;  // EAGAIN: another waiter took it
  }
}

bool Event::isSet() {
  pollfd fd{handle_, POLLIN, 0};
  if (pollRetrying(&fd, 1, 0) <= 0) return false;
  return consumeSignal();
}

bool Event::wait(int timeoutMs) {
  Waitable* self = this;
  return waitForAny(std::span<Waitable* const>(&self, 1), timeoutMs) == 0;
}

NativeWaitHandle Event::nativeWaitHandle() const { return handle_; }

int waitForAny(std::span<Waitable* const> objects, int timeoutMs) {
  if (objects.empty()) return kWaitFailed;
  std::vector<pollfd> fds(objects.size());
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (objects[i] == nullptr) return kWaitFailed;
    fds[i] = pollfd{objects[i]->nativeWaitHandle(), POLLIN, 0};
  }
  auto start = Clock::now();
  for (;;) {
    int r = pollRetrying(fds.data(), fds.size(), remainingMs(timeoutMs, start));
    if (r < 0) return kWaitFailed;
    if (r == 0) return kWaitTimeout;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents & POLLNVAL) return kWaitFailed;
      // A hung-up pipe or an error counts as signalled: whoever waits on
      // it has to look at it now.
      if (fds[i].revents != 0 && objects[i]->consumeSignal()) return static_cast<int>(i);
    }
    // Every signal seen was taken by another waiter: wait again.
    if (timeoutMs == 0) return kWaitTimeout;
  }
}

}  // namespace platform
