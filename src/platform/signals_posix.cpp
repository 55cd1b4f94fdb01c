// Console control events on POSIX: SIGINT, SIGTERM and SIGHUP are blocked
// in every thread and taken by one thread of our own with sigwaitinfo(), so
// the handler runs as ordinary code (it may set events, take no care of
// async-signal safety) just like a console control handler thread.
//
// The same thread takes the job control signals: SIGTSTP (Ctrl+Z) gives the
// terminal its own mode back before the process stops, and SIGCONT, when
// the shell continues the process, puts the line editor's mode back.

#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/terminal.h"

namespace platform {
namespace {

std::atomic<ConsoleCtrlHandler> currentHandler{nullptr};

sigset_t controlSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGTSTP);
  sigaddset(&set, SIGCONT);
  return set;
}

// Stops the whole process as SIGTSTP does by default, with the terminal
// given back first; returns once the process goes on.
void stopForTheTerminal() {
  prepareTerminalForStop();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGTSTP, &dfl, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, SIGTSTP);
  // Open to it in this thread alone, which it stops with the rest.
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(SIGTSTP);
  ::pthread_sigmask(SIG_BLOCK, &one, nullptr);
  terminalContinued();
}

// The handler thread and its one owner. It is created on first install
// and so destroyed, as the process ends, before the objects the handler
// reaches (created earlier); after that a signal stays pending, unhandled.
class HandlerThread {
public:
  HandlerThread() : owner_(::getpid()), thread_(std::make_unique<std::thread>([this] { run(); })) {}
  ~HandlerThread() {
    if (::getpid() != owner_) {
      // A forked child that ends through exit(): the thread lives only in
      // the parent, so there is nothing here to stop or join.
      (void)thread_.release();
      return;
    }
    stopping_.store(true);
    // A blocked signal aimed at the thread itself ends its wait.
    ::pthread_kill(thread_->native_handle(), SIGHUP);
    thread_->join();
  }
  HandlerThread(const HandlerThread&) = delete;
  HandlerThread& operator=(const HandlerThread&) = delete;

private:
  void run() {
    sigset_t set = controlSignals();
    for (;;) {
      siginfo_t info;
      int sig = ::sigwaitinfo(&set, &info);
      if (stopping_.load()) return;
      if (sig < 0) continue;  // EINTR
      if (sig == SIGTSTP) {
        stopForTheTerminal();
        continue;
      }
      // Continued after a stop that was not ours to prepare (SIGSTOP, or
      // reading the terminal from the background), or after ours: the
      // second time finds nothing left to do.
      if (sig == SIGCONT) {
        terminalContinued();
        continue;
      }
      ConsoleCtrlHandler handler = currentHandler.load();
      if (handler != nullptr && handler(sig)) continue;
      endBySignal(sig);
    }
  }

  // Not handled: end the process the way the signal would have, leaving
  // the terminal as the program found it.
  static void endBySignal(int sig) {
    restoreTerminalAtExit();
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

  const pid_t owner_;
  std::atomic<bool> stopping_{false};
  std::unique_ptr<std::thread> thread_;
};

void blockControlSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  sigset_t set = controlSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace

void installConsoleCtrlHandler(ConsoleCtrlHandler handler) {
  currentHandler.store(handler);
  // Blocked before the thread starts, so that it inherits the mask too.
  static const bool blocked = (blockControlSignals(), true);
  static HandlerThread thread;
  (void)blocked;
}

}  // namespace platform
