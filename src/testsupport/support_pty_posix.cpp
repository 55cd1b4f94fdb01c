/*
 * Runs a program on a pseudo-terminal and lets a test type to it, watch its output and collect its
 * exit status. The constructor forks the child onto the slave end, then starts a thread that
 * appends what the master end delivers to one growing string. The waiting calls sleep until that
 * string changes and search it, or replay it into a fresh Screen. A mutex guards the string, while
 * the child's exit state is touched only by the calls that reap it.
 */
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "testsupport/pty_session.h"
#include "testsupport/support.h"

extern char** environ;

namespace testing_support {

struct PtySession::Impl {
  pid_t pid = -1;
  int master = -1;
  // Kept open so that the terminal and its mode outlive the program.
  int slave = -1;
  int stopRead = -1;
  int stopWrite = -1;
  std::thread reader;
  // Guards output, which the reader thread grows; changed is notified after each append.
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::string output;
  bool reaped = false;
  int status = 0;
  // The same size the terminal is given, so that a replayed Screen wraps and scrolls where the
  // program expects it.
  int rows = 24;
  int columns = 80;

  void readLoop() {
    char buffer[4096];
    for (;;) {
      pollfd fds[2] = {{master, POLLIN, 0}, {stopRead, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Checked before the master, so a stop request wins over output that is still unread. The
      // child's exit does not hang up the master while this process holds the slave open, hence
      // the separate pipe to end the loop.
      if (fds[1].revents != 0) return;
      ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      std::lock_guard<std::mutex> lock(mutex);
      output.append(buffer, static_cast<std::size_t>(n));
      changed.notify_all();
    }
  }

  bool reap(bool block) {
    // waitpid hands out a child's status once; later calls must answer from the stored one.
    if (reaped) return true;
    int st = 0;
    pid_t r = ::waitpid(pid, &st, block ? 0 : WNOHANG);
    if (r != pid) return false;
    reaped = true;
    // Follows the shell's convention: exit code 3 gives 3, death by SIGKILL (9) gives 128 + 9 =
    // 137.
    status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
    return true;
  }
};

PtySession::PtySession(const std::string& program, const std::vector<std::string>& args,
                       const Options& options)
    : impl_(std::make_unique<Impl>()) {
  impl_->rows = options.rows;
  impl_->columns = options.columns;
  winsize size{};
  size.ws_row = static_cast<unsigned short>(options.rows);
  size.ws_col = static_cast<unsigned short>(options.columns);
  if (::openpty(&impl_->master, &impl_->slave, nullptr, nullptr, &size) != 0)
    throw std::runtime_error("openpty failed");
  ::fcntl(impl_->master, F_SETFD, FD_CLOEXEC);
  ::fcntl(impl_->slave, F_SETFD, FD_CLOEXEC);
  int stop[2];
  if (::pipe2(stop, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  impl_->stopRead = stop[0];
  impl_->stopWrite = stop[1];

  std::map<std::string, std::string> env = {{"TERM", "xterm"}};
  for (const auto& [k, v] : options.environment) env[k] = v;
  env = withTestUserDirectories(std::move(env), options.unsetEnvironment);
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    // An inherited variable gives way to a replacement of the same name, so the child never sees
    // both.
    bool drop = env.count(name) > 0;
    for (const auto& u : options.unsetEnvironment) drop = drop || u == name;
    if (!drop) envStrings.push_back(entry);
  }
  for (const auto& [k, v] : env) {
    bool unset = false;
    // Unsetting wins over setting: with TERM in unsetEnvironment, even the xterm default above is
    // left out.
    for (const auto& u : options.unsetEnvironment) unset = unset || u == k;
    if (!unset) envStrings.push_back(k + "=" + v);
  }
  // Holds pointers into envStrings, which must not change from here until execve. All allocation
  // is done before the fork, since another thread could hold the allocator's lock at that moment.
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // Only a session leader without a terminal can take the slave as its controlling one, so setsid
  // comes first. The dup2 copies lose the close-on-exec flag and survive execve, unlike the
  // original descriptors.
  if (pid == 0) {
    ::setsid();
    ::ioctl(impl_->slave, TIOCSCTTY, 0);
    ::dup2(impl_->slave, 0);
    ::dup2(impl_->slave, 1);
    ::dup2(impl_->slave, 2);
    // The signal mask passes through execve; without this, signals blocked in the caller would
    // stay blocked in the program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // _exit skips the exit handlers and stdio buffers copied from the parent.
    if (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  impl_->pid = pid;
  impl_->reader = std::thread([this] { impl_->readLoop(); });
}

PtySession::~PtySession() {
  // A child already reaped is not signalled, as its pid may belong to another process by now.
  if (!impl_->reap(false)) {
    ::kill(impl_->pid, SIGKILL);
    impl_->reap(true);
  }
  // One byte wakes the reader from its endless poll. The descriptors are closed only after the
  // join, because the loop uses them until then.
  char b = 0;
  (void)!::write(impl_->stopWrite, &b, 1);
  impl_->reader.join();
  ::close(impl_->stopRead);
  ::close(impl_->stopWrite);
  ::close(impl_->slave);
  ::close(impl_->master);
}

void PtySession::send(const std::string& keys) {
  std::size_t done = 0;
  while (done < keys.size()) {
    // A write may take only part of the keys; the loop goes on from the first byte not taken.
    ssize_t n = ::write(impl_->master, keys.data() + done, keys.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string PtySession::output() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->output;
}

Screen PtySession::screen() const {
  Screen s(impl_->rows, impl_->columns);
  s.feed(output());
  return s;
}

bool PtySession::waitForScreen(const std::function<bool(const Screen&)>& condition,
                               std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock<std::mutex> lock(impl_->mutex);
  for (;;) {
    Screen s(impl_->rows, impl_->columns);
    s.feed(impl_->output);
    // The condition runs with the mutex held, so it must not call output() or screen() on this
    // session.
    if (condition(s)) return true;
    if (impl_->changed.wait_until(lock, deadline) == std::cv_status::timeout) {
      // Output may have arrived as the deadline passed, so the condition gets one last look.
      Screen last(impl_->rows, impl_->columns);
      last.feed(impl_->output);
      return condition(last);
    }
  }
}

// Only matches starting at byte from or later count: passing the output's size taken before a send
// ignores the same text printed earlier.
bool PtySession::waitForOutput(const std::string& needle, std::size_t from,
                               std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock<std::mutex> lock(impl_->mutex);
  return impl_->changed.wait_until(lock, deadline, [&] {
    return impl_->output.size() >= from && impl_->output.find(needle, from) != std::string::npos;
  });
}

// Returns -1 on timeout and leaves the child running, so it can be called again. Even a zero
// timeout checks once.
int PtySession::wait(std::chrono::milliseconds timeout) {
  // The end of a child gives nothing to wait on here but its pid; a
  // pidfd would, but an exit is quick to come once it is due.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!impl_->reap(false)) {
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return impl_->status;
}

void PtySession::signal(int signalNumber) { ::kill(impl_->pid, signalNumber); }

// Asks through the slave held here, so the mode can still be read after the program has ended.
termios PtySession::mode() const {
  termios t{};
  ::tcgetattr(impl_->slave, &t);
  return t;
}

int PtySession::pid() const { return impl_->pid; }

bool hasLine(const Screen& screen, const std::string& text) { return lastLineIndex(screen, text) >= 0; }

int lastLineIndex(const Screen& screen, const std::string& text) {
  const std::vector<std::string> lines = screen.lines();
  // Counts down without an unsigned index passing below zero: three lines give 2, 1, 0, and an
  // empty screen skips the loop.
  for (std::size_t i = lines.size(); i-- > 0;) {
    if (lines[i] == text) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace testing_support
