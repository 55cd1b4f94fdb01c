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
#include <vector>

#include "platform/cmdsplit.h"
#include "platform/system.h"

namespace platform {

namespace {

// The full path of a program: names with a slash as they are, others
// searched on PATH. Empty when there is no such executable.
std::string resolveProgram(const std::string& name, int* error) {
  *error = ENOENT;
  if (name.empty()) return {};
  auto executable = [&](const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (::access(path.c_str(), X_OK) != 0) {
      *error = EACCES;
      return false;
    }
    return true;
  };
  if (name.find('/') != std::string::npos) return executable(name) ? name : std::string();
  const auto path = getEnvironmentVariable("PATH");
  const std::string dirs = path ? *path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = dirs.find(':', start);
    std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + name;
    if (executable(candidate)) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {};
}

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

// A pidfd for the process, or -1 where the kernel has none.
int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// Starts argv detached: the program is the grandchild of this process, in a
// session of its own, with its standard streams on /dev/null (it outlives
// us and must not hold our console or pipe open), no descriptor of ours and
// the default signal mask; the middle process is reaped at once, so the
// program is adopted by init and no zombie stays behind. Returns 0 and the
// pid, or the errno of the step that failed (exec included).
unsigned long spawnDetached(const std::vector<std::string>& argv, const std::string& directory,
                            pid_t* pidOut) {
  int error = 0;
  const std::string program = resolveProgram(argv[0], &error);
  if (program.empty()) return static_cast<unsigned long>(error);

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
  const pid_t middle = ::fork();
  if (middle < 0) {
    const int e = errno;
    ::close(devNull);
    ::close(fds[0]);
    ::close(fds[1]);
    return static_cast<unsigned long>(e);
  }
  if (middle == 0) {
    ::close(fds[0]);
    const pid_t grandchild = ::fork();
    if (grandchild < 0) {
      report(fds[1], 'E', errno);
      ::_exit(1);
    }
    if (grandchild > 0) {
      report(fds[1], 'P', grandchild);
      ::_exit(0);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGCHLD}) ::signal(sig, SIG_DFL);
    ::setsid();
    ::dup2(devNull, 0);
    ::dup2(devNull, 1);
    ::dup2(devNull, 2);
    closeFrom(3, fds[1], maxFd);
    if (dir && ::chdir(dir) != 0) {
      report(fds[1], 'E', errno);
      ::_exit(127);
    }
    ::execv(program.c_str(), args.data());
    report(fds[1], 'E', errno);
    ::_exit(127);
  }

  ::close(devNull);
  ::close(fds[1]);
  pid_t pid = 0;
  int failure = 0;
  Report r;
  for (;;) {
    const ssize_t n = ::read(fds[0], &r, sizeof r);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof r)) break;  // end: the program runs
    if (r.tag == 'P') pid = r.value;
    if (r.tag == 'E') failure = r.value;
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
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
  int error = 0;
  for (const auto& c : candidates)
    if (!resolveProgram(c, &error).empty()) return c;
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
  return spawnDetached({opener, file}, directory, &pid);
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
  const unsigned long error = spawnDetached(words, {}, &pid);
  if (error != 0) return error;
  if (process) {
    process->processId = static_cast<uint32_t>(pid);
    // Without pidfds (an old kernel) the bare pid is all there is; a
    // program that has already ended gets an identity that is never
    // signalled.
    const int pidfd = openPidfd(pid);
    if (pidfd >= 0 || errno == ESRCH)
      process->identity = std::shared_ptr<void>(new int(pidfd), [](void* p) {
        int* fd = static_cast<int*>(p);
        if (*fd >= 0) ::close(*fd);
        delete fd;
      });
  }
  return 0;
}

void* findViewerWindow(const DetachedProcess&) { return nullptr; }

void sendViewerRefresh(const DetachedProcess& viewer, void*) {
  if (viewer.processId == 0) return;
#ifdef SYS_pidfd_send_signal
  if (viewer.identity) {
    // ESRCH once the viewer has gone: the refresh is lost, silently.
    const int pidfd = *static_cast<int*>(viewer.identity.get());
    if (pidfd >= 0) ::syscall(SYS_pidfd_send_signal, pidfd, SIGHUP, nullptr, 0);
    return;
  }
#endif
  ::kill(static_cast<pid_t>(viewer.processId), SIGHUP);
}

}  // namespace platform
