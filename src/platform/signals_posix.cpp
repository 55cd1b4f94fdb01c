// Console control events on POSIX: SIGINT, SIGTERM and SIGHUP are blocked
// in every thread and taken by one thread of our own with sigwaitinfo(), so
// the handler runs as ordinary code (it may set events, take no care of
// async-signal safety) just like a console control handler thread.

#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

namespace platform {
namespace {

std::atomic<ConsoleCtrlHandler> currentHandler{nullptr};

sigset_t controlSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

void handlerLoop() {
  sigset_t set = controlSignals();
  for (;;) {
    siginfo_t info;
    int sig = ::sigwaitinfo(&set, &info);
    if (sig < 0) continue;  // EINTR
    ConsoleCtrlHandler handler = currentHandler.load();
    if (handler != nullptr && handler(sig)) continue;
    // Not handled: end the process the way the signal would have.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(sig);
  }
}

}  // namespace

void installConsoleCtrlHandler(ConsoleCtrlHandler handler) {
  currentHandler.store(handler);
  static std::once_flag started;
  std::call_once(started, [] {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    sigset_t set = controlSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // The handler thread lives as long as the process: it is only ever
    // blocked in sigwaitinfo(), so nothing has to stop it.
    std::thread(handlerLoop).detach();
  });
}

}  // namespace platform
