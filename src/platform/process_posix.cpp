// POSIX children: fork and execve of a command line split by the Windows
// rules, with no shell in between. The program blocks its console signals
// in every thread, so a child gets the default mask and dispositions back
// before exec. A piped child leads a process group of its own, so that an
// abort reaches whatever it started (ps2pdf is a script that runs gs).

#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/cmdsplit.h"
#include "platform/program_search_posix.h"
#include "platform/terminal.h"

extern char** environ;

namespace platform {

namespace {

// How long an aborted child's group gets to end after SIGTERM.
constexpr int kTerminateGraceMs = 1500;
// How long the members of a killed group get to be gone. SIGKILL cannot be
// refused, so this is only reached by a process stuck in the kernel.
constexpr int kKilledGroupEndMs = 10000;

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

void closeFd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// Moves a descriptor to 3 or above (close-on-exec), so that the dup2 calls
// in the child never overwrite one pipe end with another.
int liftAboveStandard(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return lifted;
}

bool makePipe(int ends[2]) {
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  ends[0] = liftAboveStandard(ends[0]);
  ends[1] = liftAboveStandard(ends[1]);
  if (ends[0] < 0 || ends[1] < 0) {
    int saved = errno;
    closeFd(ends[0]);
    closeFd(ends[1]);
    errno = saved;
    return false;
  }
  return true;
}

std::atomic<bool> pidfdDisabled{false};

int openPidfd(pid_t pid) {
  if (pidfdDisabled) return -1;
#ifdef SYS_pidfd_open
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  return fd;  // close-on-exec by the kernel's definition of pidfds
#else
  (void)pid;
  return -1;
#endif
}

std::vector<std::string> childEnvironment(const EnvironmentAdditions& additions) {
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string text(*entry);
    std::string name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& [addName, value] : additions) {
      if (addName == name) replaced = true;
    }
    if (!replaced) env.push_back(std::move(text));
  }
  for (const auto& [name, value] : additions) env.push_back(name + "=" + value);
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  result.reserve(strings.size() + 1);
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

int exitCodeFromStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

struct SignalName {
  int number;
  const char* name;
  const char* meaning;
};

// The signals a program dies of in practice; the others are named by
// number.
constexpr SignalName kSignalNames[] = {
    {SIGHUP, "SIGHUP", "hangup"},
    {SIGINT, "SIGINT", "interrupt"},
    {SIGQUIT, "SIGQUIT", "quit"},
    {SIGILL, "SIGILL", "illegal instruction"},
    {SIGTRAP, "SIGTRAP", "trace trap"},
    {SIGABRT, "SIGABRT", "aborted"},
    {SIGBUS, "SIGBUS", "bus error"},
    {SIGFPE, "SIGFPE", "arithmetic exception"},
    {SIGKILL, "SIGKILL", "killed"},
    {SIGUSR1, "SIGUSR1", "user signal 1"},
    {SIGSEGV, "SIGSEGV", "segmentation fault"},
    {SIGUSR2, "SIGUSR2", "user signal 2"},
    {SIGPIPE, "SIGPIPE", "broken pipe"},
    {SIGALRM, "SIGALRM", "alarm clock"},
    {SIGTERM, "SIGTERM", "terminated"},
    {SIGXCPU, "SIGXCPU", "CPU time limit exceeded"},
    {SIGXFSZ, "SIGXFSZ", "file size limit exceeded"},
    {SIGSYS, "SIGSYS", "bad system call"},
};

// Everything the child does between fork and exec; only async-signal-safe
// calls, since other threads of the program may hold locks at the fork.
[[noreturn]] void execChild(const char* program, char* const* argv, char* const* envp,
                            const char* workingDirectory, bool piped, int stdinRead,
                            int outputWrite, int errorPipe, int highestFd, pid_t endWithParent,
                            int stdinWrite) {
  auto fail = [errorPipe]() {
    int code = errno;
    ssize_t ignored = ::write(errorPipe, &code, sizeof code);
    (void)ignored;
    ::_exit(127);
  };
#ifdef __linux__
  if (endWithParent > 0) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail();
    // The program may have died before the line above: then nobody is
    // left to send the signal, and the child goes at once.
    if (::getppid() != endWithParent) ::_exit(127);
  }
#else
  (void)endWithParent;
#endif
  if (piped) ::setpgid(0, 0);
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  sigemptyset(&defaultAction.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    ::sigaction(sig, &defaultAction, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (piped) {
    if (::dup2(stdinRead, 0) < 0 || ::dup2(outputWrite, 1) < 0 || ::dup2(outputWrite, 2) < 0)
      fail();
  }
  if (workingDirectory && ::chdir(workingDirectory) != 0) fail();
  // Descriptors that others opened without close-on-exec must not leak
  // into the child.
  long marked = -1;
#ifdef SYS_close_range
  marked = ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
#endif
  if (marked != 0) {
    for (int fd = 3; fd <= highestFd; ++fd) {
      if (fd != errorPipe) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
#ifdef __linux__
  // A child that ends with the program keeps the writing end of its own
  // input: the program's death then closes no pipe under it (which TeX
  // would take for the end of its terminal, and write an emergency-stop
  // log over the last one), and only the death signal ends it.
  if (endWithParent > 0 && stdinWrite >= 0 && ::fcntl(stdinWrite, F_SETFD, 0) != 0) fail();
#else
  (void)stdinWrite;
#endif
  ::execve(program, argv, envp);
  fail();
  ::_exit(127);
}

// True while a process of the group is alive: a zombie is not, since it
// can do nothing more. Read from /proc; where there is none, nobody can
// tell, and the group counts as gone.
bool groupHasLiveMember(pid_t group) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return false;
  bool live = false;
  while (dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const std::string path = std::string("/proc/") + entry->d_name + "/stat";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char text[512];
    ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) continue;
    text[n] = '\0';
    // The command name in parentheses may hold anything, blanks and ")"
    // too: the fields that follow come after its last ")".
    const char* afterName = std::strrchr(text, ')');
    char state = 0;
    int parent = 0, processGroup = 0;
    if (!afterName || std::sscanf(afterName + 1, " %c %d %d", &state, &parent, &processGroup) != 3)
      continue;
    if (processGroup == group && state != 'Z' && state != 'X') {
      live = true;
      break;
    }
  }
  ::closedir(proc);
  return live;
}

// Waits until every member of a group that was sent SIGKILL has ended.
// The signal is only queued when kill() returns; a grandchild that has not
// been scheduled since could otherwise outlive the run that aborted it.
void waitForKilledGroup(pid_t group) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kKilledGroupEndMs);
  while (groupHasLiveMember(group) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

void usePidfdForTesting(bool use) { pidfdDisabled = !use; }

struct ChildProcess::Impl {
  pid_t pid = 0;
  bool piped = false;
  bool reaped = false;
  int exitCode = 0;
  int endSignal = 0;
  int pidfd = -1;
  int stdinWrite = -1;
  int outputRead = -1;
  // Without pidfd_open (old kernels), a thread waits for the child without
  // reaping it and signals this event.
  std::unique_ptr<Event> endedFallback;
  std::thread fallbackWaiter;
  // A child that ends with the program is sent its signal when the thread
  // that forked it ends, not only the process: so it is forked by this
  // thread, which lives until the child is reaped, and never by a build's
  // thread that ends after starting it.
  bool endWithProgram = false;
  std::thread forker;
  std::mutex forkerMutex;
  std::condition_variable forkerChanged;
  bool forked = false;            // under forkerMutex
  bool forkerReleased = false;    // under forkerMutex
  pid_t forkedPid = -1;           // under forkerMutex
  int forkError = 0;              // under forkerMutex

  // Forks on the forker thread; the child runs inChild. Returns what
  // fork() returned in the parent, with errno set on failure.
  template <typename InChild>
  pid_t forkOnOwnThread(InChild inChild) {
    try {
      forker = std::thread([this, inChild]() {
        const pid_t pid = ::fork();
        if (pid == 0) inChild();
        const int error = errno;
        std::unique_lock<std::mutex> lock(forkerMutex);
        forkedPid = pid;
        forkError = error;
        forked = true;
        forkerChanged.notify_all();
        forkerChanged.wait(lock, [this] { return forkerReleased; });
      });
    } catch (const std::system_error& error) {
      errno = error.code().value() ? error.code().value() : EAGAIN;
      return -1;
    }
    std::unique_lock<std::mutex> lock(forkerMutex);
    forkerChanged.wait(lock, [this] { return forked; });
    if (forkedPid < 0) {
      const int error = forkError;
      lock.unlock();
      releaseForker();
      errno = error;
      return -1;
    }
    return forkedPid;
  }

  // Lets the forker thread end: only once the child is reaped (or the
  // destructor has ended it), since its end sends the child the signal.
  void releaseForker() {
    if (!forker.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(forkerMutex);
      forkerReleased = true;
    }
    forkerChanged.notify_all();
    forker.join();
  }

  int endFd() const { return pidfd >= 0 ? pidfd : (endedFallback ? endedFallback->nativeWaitHandle() : -1); }

  // Waits up to timeoutMs (-1 forever) for the end; true when ended.
  bool waitEnd(int timeoutMs) {
    if (reaped) return true;
    if (pidfd < 0 && !endedFallback) return true;
    if (pidfd < 0) return endedFallback->wait(timeoutMs);
    struct pollfd p {pidfd, POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      int wait = timeoutMs;
      if (timeoutMs >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
      }
      int n = ::poll(&p, 1, wait);
      if (n > 0) return true;
      if (n == 0) return false;
      if (errno == EINTR) continue;
      // poll itself failed (no memory, a descriptor limit): that says
      // nothing about the child, so ask the kernel about the child itself.
      if (endedWithoutReaping(timeoutMs < 0)) return true;
      if (timeoutMs == 0 || std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Whether the child has ended, leaving it to reap(); with block, waits
  // for that end.
  bool endedWithoutReaping(bool block) {
    siginfo_t info{};
    for (;;) {
      const int options = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, options) == 0) return info.si_pid == pid;
      // ECHILD: nothing left to wait for, so reap() will not block either.
      if (errno != EINTR) return errno == ECHILD;
    }
  }

  int reap() {
    if (reaped) return exitCode;
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    exitCode = r == pid ? exitCodeFromStatus(status) : 1;
    endSignal = r == pid && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    reaped = true;
    releaseForker();
    return exitCode;
  }
};

ChildProcess::ChildProcess() : impl_(new Impl) {}

ChildProcess::~ChildProcess() {
  if (impl_->pid > 0 && !impl_->reaped) terminateTree(1);
  if (impl_->fallbackWaiter.joinable()) impl_->fallbackWaiter.join();
  impl_->releaseForker();
  closeFd(impl_->pidfd);
  closeFd(impl_->stdinWrite);
  closeFd(impl_->outputRead);
  delete impl_;
}

unsigned long ChildProcess::start(const std::string& commandLine,
                                  const std::string* workingDirectory, bool pipeOutput,
                                  const EnvironmentAdditions& environment) {
  if (impl_->pid > 0) return EBUSY;
  // Started with SIGCHLD ignored, the kernel would reap our children
  // itself and their exit codes would be lost.
  struct sigaction current {};
  if (::sigaction(SIGCHLD, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(SIGCHLD, &byDefault, nullptr);
  }
  std::vector<std::string> words = splitCommandLine(commandLine);
  if (words.empty()) return ENOENT;
  std::string program;
  if (unsigned long code = findProgram(words[0], &program)) return code;
  std::vector<char*> argv = pointers(words);
  std::vector<std::string> envStrings = childEnvironment(environment);
  std::vector<char*> envp = pointers(envStrings);
  std::string cwd = workingDirectory ? *workingDirectory : std::string();

  int inPipe[2] = {-1, -1};
  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  auto closeAll = [&]() {
    for (int* ends : {inPipe, outPipe, errPipe}) {
      closeFd(ends[0]);
      closeFd(ends[1]);
    }
  };
  if ((pipeOutput && (!makePipe(inPipe) || !makePipe(outPipe))) || !makePipe(errPipe)) {
    unsigned long code = errno;
    closeAll();
    return code;
  }
  struct rlimit limit {};
  int highestFd = 1023;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    highestFd = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 65536)) - 1;

  const pid_t parent = impl_->endWithProgram ? ::getpid() : 0;
  auto inChild = [&]() {
    execChild(program.c_str(), argv.data(), envp.data(), workingDirectory ? cwd.c_str() : nullptr,
              pipeOutput, inPipe[0], outPipe[1], errPipe[1], highestFd, parent, inPipe[1]);
  };
  pid_t pid;
#ifdef __linux__
  if (impl_->endWithProgram) {
    pid = impl_->forkOnOwnThread(inChild);
  } else
#endif
  {
    pid = ::fork();
    if (pid == 0) inChild();
  }
  if (pid < 0) {
    unsigned long code = errno;
    closeAll();
    return code;
  }
  // Both sides set the group, so it exists whichever runs first.
  if (pipeOutput) ::setpgid(pid, pid);
  closeFd(inPipe[0]);
  closeFd(outPipe[1]);
  closeFd(errPipe[1]);

  // The error pipe closes at a successful exec; anything else, a failed
  // read included, means the start cannot be trusted.
  int execError = 0;
  ssize_t n;
  do {
    n = ::read(errPipe[0], &execError, sizeof execError);
  } while (n < 0 && errno == EINTR);
  const int readError = errno;
  closeFd(errPipe[0]);
  if (n != 0) {
    unsigned long code = ENOEXEC;
    if (n == static_cast<ssize_t>(sizeof execError) && execError != 0)
      code = static_cast<unsigned long>(execError);
    if (n < 0) {
      code = static_cast<unsigned long>(readError);
      // It may have started after all; it must not run unowned.
      ::kill(pipeOutput ? -pid : pid, SIGKILL);
    }
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    impl_->releaseForker();
    closeAll();
    return code;
  }

  impl_->pid = pid;
  impl_->piped = pipeOutput;
  // A child that shares the terminal writes where the program cannot see.
  if (!pipeOutput) noteSharedTerminalOutput();
  impl_->stdinWrite = inPipe[1];
  impl_->outputRead = outPipe[0];
  if (impl_->outputRead >= 0) {
    int flags = ::fcntl(impl_->outputRead, F_GETFL);
    ::fcntl(impl_->outputRead, F_SETFL, flags | O_NONBLOCK);
  }
  impl_->pidfd = openPidfd(pid);
  if (impl_->pidfd < 0) {
    impl_->endedFallback = std::make_unique<Event>(Event::Reset::Manual);
    Event* ended = impl_->endedFallback.get();
    impl_->fallbackWaiter = std::thread([pid, ended]() {
      siginfo_t info;
      while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 &&
             errno == EINTR) {
      }
      ended->set();
    });
  }
  return 0;
}

bool ChildProcess::started() const { return impl_->pid > 0; }

unsigned long ChildProcess::processId() const { return static_cast<unsigned long>(impl_->pid); }

bool ChildProcess::hasEnded() {
  if (impl_->pid <= 0) return false;
  return impl_->waitEnd(0);
}

int ChildProcess::wait() {
  if (impl_->pid <= 0) return -1;
  impl_->waitEnd(-1);
  return impl_->reap();
}

unsigned long ChildProcess::endSignal() const {
  return impl_->reaped ? static_cast<unsigned long>(impl_->endSignal) : 0;
}

bool isCrashSignal(unsigned long signal) {
  for (int crash : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS}) {
    if (static_cast<unsigned long>(crash) == signal) return true;
  }
  return false;
}

std::string describeEndSignal(unsigned long signal) {
  for (const SignalName& known : kSignalNames) {
    if (static_cast<unsigned long>(known.number) == signal)
      return std::string("signal ") + known.name + " (" + known.meaning + ")";
  }
  return "signal " + std::to_string(signal);
}

void ChildProcess::terminateTree(unsigned) {
  if (impl_->pid <= 0 || impl_->reaped) return;
  // The leader stays a zombie until reap(), so its pid and group id
  // cannot be reused while the signals are sent.
  pid_t target = impl_->piped ? -impl_->pid : impl_->pid;
  ::kill(target, SIGTERM);
  bool ended = impl_->waitEnd(kTerminateGraceMs);
  // The group gets SIGKILL even when its leader obeyed SIGTERM: something
  // it started may ignore SIGTERM and would run on.
  if (impl_->piped || !ended) ::kill(target, SIGKILL);
  impl_->waitEnd(-1);
  // While the leader is not reaped, the group's id cannot be taken by a
  // new process, so the group waited for is still this one.
  if (impl_->piped) waitForKilledGroup(impl_->pid);
  impl_->reap();
}

PipeRead ChildProcess::readOutput(char* buffer, std::size_t size, std::size_t* bytesRead) {
  *bytesRead = 0;
  if (impl_->outputRead < 0) return PipeRead::Failed;
  for (;;) {
    ssize_t n = ::read(impl_->outputRead, buffer, size);
    if (n > 0) {
      *bytesRead = static_cast<std::size_t>(n);
      return PipeRead::Data;
    }
    if (n == 0) return PipeRead::Closed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return PipeRead::Empty;
    return PipeRead::Failed;
  }
}

PipeWait ChildProcess::waitForOutput(Event& stop, int) {
  if (impl_->outputRead < 0) return PipeWait::Failed;
  struct pollfd fds[2] = {{impl_->outputRead, POLLIN, 0}, {stop.nativeWaitHandle(), POLLIN, 0}};
  for (;;) {
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return PipeWait::Failed;
    }
    if (fds[0].revents & POLLNVAL) return PipeWait::Failed;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) return PipeWait::Readable;
    if (fds[1].revents) return PipeWait::Stopped;
  }
}

// A piped child leads a process group of its own: the terminal's Ctrl+C
// reaches only the program's group.
void ChildProcess::keepFromConsoleInterrupts() {}

void ChildProcess::endWithProgram() { impl_->endWithProgram = true; }

bool ChildProcess::writeInput(const std::string& text) {
  if (impl_->stdinWrite < 0) return false;
  // A child that has ended makes the write fail with EPIPE and raise
  // SIGPIPE at this thread: blocked here, and taken back if it came, so
  // that it never ends the program whatever its disposition.
  sigset_t pipeSignal, previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  const bool alreadyPending = [&] {
    sigset_t pending;
    return ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);
  }();
  bool written = true;
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(impl_->stdinWrite, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      written = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (!written && errno == EPIPE && !alreadyPending) {
    const struct timespec none {0, 0};
    while (::sigtimedwait(&pipeSignal, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return written;
}

void ChildProcess::closeInput() { closeFd(impl_->stdinWrite); }

NativeWaitHandle ChildProcess::nativeWaitHandle() const { return impl_->endFd(); }

}  // namespace platform
