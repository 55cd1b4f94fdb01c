#include "platform/shell.h"

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <mutex>
#include <vector>

#include "platform/cmdsplit.h"
#include "platform/program_search_posix.h"
#include "platform/system.h"

namespace platform {

namespace {

// What the report pipe carries: the grandchild's pid from the middle
// process, or an errno from whichever step failed.
struct Report {
  char tag;  // 'P' pid, 'E' error
  int32_t value;
};

void report(int fd, char tag, int32_t value) {
  Report r{tag, value};
  ssize_t ignored = ::write(fd, &r, sizeof r);
  (void)ignored;
}

void closeFrom(int first, int keep, long max) {
  // close_range where the kernel has it; otherwise one by one.
  if (keep > first) {
    if (::syscall(SYS_close_range, first, keep - 1, 0) != 0)
      for (int fd = first; fd < keep; ++fd) ::close(fd);
  }
  if (::syscall(SYS_close_range, keep + 1, ~0U, 0) != 0)
    for (long fd = keep + 1; fd < max; ++fd) ::close(static_cast<int>(fd));
}

// In the started program, between fork and exec (async-signal-safe calls
// only): the default signal mask and dispositions, a session of its own so
// that no terminal signal of ours reaches it, its standard streams on
// /dev/null, none of our descriptors. Never returns; a failing step is
// reported through the pipe.
[[noreturn]] void execDetached(const char* program, char* const* argv, const char* dir,
                               int devNull, int reportFd, long maxFd) {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGCHLD}) ::signal(sig, SIG_DFL);
  ::setsid();
  for (int fd = 0; fd < 3; ++fd) {
    if (::dup2(devNull, fd) < 0) {
      report(reportFd, 'E', errno);
      ::_exit(127);
    }
  }
  closeFrom(3, reportFd, maxFd);
  if (dir && ::chdir(dir) != 0) {
    report(reportFd, 'E', errno);
    ::_exit(127);
  }
  ::execv(program, argv);
  report(reportFd, 'E', errno);
  ::_exit(127);
}

// The detached programs that stayed our children but are no longer
// tracked: a viewer replaced while it still ran. Each is reaped, without
// waiting, at the next start or refresh after its end. Never destroyed, so
// that a tracked child released during the program's exit still finds it.
struct Unowned {
  std::mutex mutex;
  std::vector<pid_t> pids;
};

Unowned& unowned() {
  static Unowned* list = new Unowned;
  return *list;
}

// Reaps pid if it has ended; true when it still runs (or has stopped).
bool stillRunning(pid_t pid) {
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == 0) return true;
    if (r < 0 && errno == EINTR) continue;
    return false;  // reaped now, or not ours to wait for any more
  }
}

void reapUnowned() {
  Unowned& list = unowned();
  std::lock_guard<std::mutex> lock(list.mutex);
  std::erase_if(list.pids, [](pid_t pid) { return !stillRunning(pid); });
}

// A detached program that can be told things later. It stays our child
// until its end has been seen here: until then its process id cannot pass
// to another process, so a signal sent to it can only reach it (a pidfd
// opened after the program had been handed to init could already name
// another process).
class TrackedChild {
public:
  explicit TrackedChild(pid_t pid) : pid_(pid) {}
  ~TrackedChild() {
    if (!ended()) {
      Unowned& list = unowned();
      std::lock_guard<std::mutex> lock(list.mutex);
      list.pids.push_back(pid_);
    }
  }
  TrackedChild(const TrackedChild&) = delete;
  TrackedChild& operator=(const TrackedChild&) = delete;

  void signal(int sig) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (reaped_) return;
    // Not reaped yet, so even a program that ends right now keeps its id
    // until the kill below has been sent.
    if (stillRunning(pid_))
      ::kill(pid_, sig);
    else
      reaped_ = true;
  }

private:
  bool ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!reaped_ && !stillRunning(pid_)) reaped_ = true;
    return reaped_;
  }

  std::mutex mutex_;
  const pid_t pid_;
  bool reaped_ = false;
};

// Starts argv detached, with its standard streams on /dev/null (it
// outlives us and must not hold our console or pipe open). With tracked,
// the program is our own child (see TrackedChild); otherwise it is the
// grandchild of this process and the middle process is reaped at once, so
// the program is adopted by init and no zombie stays behind. Returns 0 and
// the pid, or the errno of the step that failed (exec included).
unsigned long spawnDetached(const std::vector<std::string>& argv, const std::string& directory,
                            bool tracked, pid_t* pidOut) {
  std::string program;
  if (unsigned long error = findProgram(argv[0], &program)) return error;
  reapUnowned();
  // Started with SIGCHLD ignored, the kernel would reap a tracked child
  // itself, and its id could pass to another process while we still hold it.
  struct sigaction current {};
  if (tracked && ::sigaction(SIGCHLD, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(SIGCHLD, &byDefault, nullptr);
  }

  // Everything the children need is made before fork: after it, only
  // async-signal-safe calls.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const char* dir = directory.empty() ? nullptr : directory.c_str();
  const long maxFd = ::sysconf(_SC_OPEN_MAX);

  int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0) return static_cast<unsigned long>(errno);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(devNull);
    return static_cast<unsigned long>(e);
  }

  // What is buffered for the console must not be written a second time by
  // a copy of this process.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = ::fork();
  if (child < 0) {
    const int e = errno;
    ::close(devNull);
    ::close(fds[0]);
    ::close(fds[1]);
    return static_cast<unsigned long>(e);
  }
  if (child == 0) {
    ::close(fds[0]);
    if (!tracked) {
      const pid_t grandchild = ::fork();
      if (grandchild < 0) {
        report(fds[1], 'E', errno);
        ::_exit(1);
      }
      if (grandchild > 0) {
        report(fds[1], 'P', grandchild);
        ::_exit(0);
      }
    }
    execDetached(program.c_str(), args.data(), dir, devNull, fds[1], maxFd);
  }

  ::close(devNull);
  ::close(fds[1]);
  pid_t pid = tracked ? child : 0;
  int failure = 0;
  Report r;
  for (;;) {
    const ssize_t n = ::read(fds[0], &r, sizeof r);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && failure == 0) failure = errno;
    if (n != static_cast<ssize_t>(sizeof r)) break;  // end: the program runs
    if (r.tag == 'P') pid = r.value;
    if (r.tag == 'E') failure = r.value;
  }
  ::close(fds[0]);
  if (!tracked || failure != 0) {
    // The middle process, or a tracked child whose start failed.
    if (tracked && failure != 0) ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (failure != 0) return static_cast<unsigned long>(failure);
  if (pid <= 0) return static_cast<unsigned long>(ECHILD);
  *pidOut = pid;
  return 0;
}

// The terminal emulator a new instance opens in: the user's choice first,
// then the Debian alternative, then plain xterm.
std::string terminalProgram() {
  std::vector<std::string> candidates;
  if (auto t = getEnvironmentVariable("TERMINAL"); t && !t->empty()) candidates.push_back(*t);
  candidates.push_back("x-terminal-emulator");
  candidates.push_back("xterm");
  std::string path;
  for (const auto& c : candidates)
    if (findProgram(c, &path) == 0) return c;
  return candidates.back();
}

}  // namespace

unsigned long shellOpen(const std::string& verb, const std::string& file,
                        const std::string& directory) {
  (void)verb;  // the desktop's opener has one action: its default
  // The opener runs detached and its own verdict never comes back; a file
  // that is not there is the failure worth returning.
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return static_cast<unsigned long>(errno);
#ifdef __APPLE__
  const std::string opener = "open";
#else
  const std::string opener = "xdg-open";
#endif
  pid_t pid = 0;
  return spawnDetached({opener, file}, directory, false, &pid);
}

unsigned long startDetached(const std::string& commandLine, bool newConsole,
                            DetachedProcess* process, std::string* shownCommandLine) {
  if (process) *process = {};
  std::vector<std::string> words = splitCommandLine(commandLine);
  std::string shown = commandLine;
  if (newConsole) {
    const std::string terminal = terminalProgram();
    words.insert(words.begin(), {terminal, "-e"});
    shown = terminal + " -e " + commandLine;
  }
  if (shownCommandLine) *shownCommandLine = shown;
  if (words.empty()) return static_cast<unsigned long>(ENOENT);
  pid_t pid = 0;
  const unsigned long error = spawnDetached(words, {}, process != nullptr, &pid);
  if (error != 0) return error;
  if (process) {
    process->processId = static_cast<uint32_t>(pid);
    process->identity = std::make_shared<TrackedChild>(pid);
  }
  return 0;
}

void* findViewerWindow(const DetachedProcess&) { return nullptr; }

void sendViewerRefresh(const DetachedProcess& viewer, void*) {
  reapUnowned();
  // A viewer that has gone is reaped here; the refresh is lost, silently.
  if (viewer.processId == 0 || !viewer.identity) return;
  static_cast<TrackedChild*>(viewer.identity.get())->signal(SIGHUP);
}

}  // namespace platform
