/*
 * Runs a program as a child process with pipes on its standard streams and lets a test talk to it.
 * The constructor forks and starts a reader thread, which appends the child's output to a shared
 * string and signals each change; the waiting methods sleep on that signal. Either wait() or the
 * destructor reaps the child, and the reaped flag keeps it from being done twice. runProgramToEnd
 * wraps one session from start to end, and pdfText builds on it.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "testsupport/support.h"

#include <gtest/gtest.h>

extern char** environ;

namespace testing_support {

// The mutex guards output and outputClosed, which the reader thread shares with the session's
// methods. pid and outFd are set before that thread starts.
struct ProgramSession::Impl {
  pid_t pid = -1;
  int stdinFd = -1;
  int outFd = -1;
  std::thread reader;
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::string output;
  bool outputClosed = false;
  bool reaped = false;
  int status = 0;

  void readLoop() {
    char buffer[4096];
    for (;;) {
      // Read without the lock, because it can block for as long as the child is silent, and
      // output() must still work meanwhile.
      ssize_t n = ::read(outFd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard<std::mutex> lock(mutex);
      if (n <= 0) {
        outputClosed = true;
        changed.notify_all();
        return;
      }
      output.append(buffer, static_cast<std::size_t>(n));
      changed.notify_all();
    }
  }
};

ProgramSession::ProgramSession(const std::string& program, const std::vector<std::string>& args)
    : ProgramSession(program, args, Options{}) {}

ProgramSession::ProgramSession(const std::string& program, const std::vector<std::string>& args,
                               const Options& options)
    : impl_(std::make_unique<Impl>()) {
  int inPipe[2], outPipe[2];
  // Close-on-exec keeps these descriptors out of other children. One that inherited the write end
  // of this stdin pipe would keep this child from ever seeing end of file.
  if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");

  const std::map<std::string, std::string> environment =
      withTestUserDirectories(options.environment, options.unsetEnvironment);
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    // An inherited entry that is replaced or unset is left out, so no name appears twice.
    bool drop = environment.count(name) > 0;
    for (const auto& u : options.unsetEnvironment) drop = drop || u == name;
    if (!drop) envStrings.push_back(entry);
  }
  for (const auto& [k, v] : environment) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // The pointers refer into envStrings, so they are taken only once it has stopped growing. All of
  // this is built before fork, because the child of a process with several threads should do as
  // little as possible before execve.
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // A process group of its own, so the test can end the whole tree.
    setpgid(0, 0);
    // The signal mask survives fork and execve; without this, a signal blocked in the calling
    // thread would stay blocked in the program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // The copies made by dup2 lack the close-on-exec flag, so they outlive execve while the
    // originals close.
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(outPipe[1], 2);
    if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) _exit(126);
    // No PATH search takes place, so program must be a path. If it cannot be started, wait()
    // returns 127; a failed chdir gives 126.
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  impl_->pid = pid;
  impl_->stdinFd = inPipe[1];
  impl_->outFd = outPipe[0];
  // The parent has closed its own copy of the output's write end by now; otherwise the reader
  // would never see the end. The thread uses the Impl directly, so it must be joined before the
  // Impl goes.
  impl_->reader = std::thread([impl = impl_.get()] { impl->readLoop(); });
}

ProgramSession::~ProgramSession() {
  if (!impl_->reaped && impl_->pid > 0) {
    int status;
    // Zero means the child still runs; if it has ended, this call has just reaped it.
    if (waitpid(impl_->pid, &status, WNOHANG) == 0) {
      // The negative id addresses the whole group. The second kill reaches a child that has not
      // yet made its group.
      kill(-impl_->pid, SIGKILL);
      kill(impl_->pid, SIGKILL);
      waitpid(impl_->pid, &status, 0);
    }
    impl_->reaped = true;
  }
  // Comes before the join: a leftover process holding the output pipe open would keep the reader
  // waiting.
  if (impl_->pid > 0) kill(-impl_->pid, SIGKILL);  // leftovers of the group
  closeInput();
  if (impl_->reader.joinable()) impl_->reader.join();
  if (impl_->outFd >= 0) ::close(impl_->outFd);
}

void ProgramSession::send(const std::string& text) {
  if (impl_->stdinFd < 0) return;
  // Writing to a child that has closed its stdin would otherwise end the test process. Now write
  // fails instead and the rest of the text is dropped. The setting holds for the whole process.
  signal(SIGPIPE, SIG_IGN);
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(impl_->stdinFd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void ProgramSession::closeInput() {
  if (impl_->stdinFd >= 0) {
    ::close(impl_->stdinFd);
    // Makes a second call do nothing and lets send() return at once.
    impl_->stdinFd = -1;
  }
}

std::string ProgramSession::output() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->output;
}

std::string ProgramSession::outputSince(std::size_t position) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // The check avoids the exception that substr throws for a position beyond the end.
  return position < impl_->output.size() ? impl_->output.substr(position) : std::string();
}

std::size_t ProgramSession::mark() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->output.size();
}

bool ProgramSession::waitForOutput(const std::string& needle, std::chrono::milliseconds timeout,
                                   std::size_t from) {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  // The condition is tested before sleeping, so text that has already arrived is found at once.
  return impl_->changed.wait_for(lock, timeout, [&] {
    return impl_->output.find(needle, from) != std::string::npos;
  });
}

int ProgramSession::wait(std::chrono::milliseconds timeout) {
  // After a normal end, a further call skips the polling and returns the stored status.
  if (!impl_->reaped) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int status;
      pid_t r = waitpid(impl_->pid, &status, WNOHANG);
      if (r == impl_->pid) {
        impl_->reaped = true;
        // A child that exits with 3 gives 3; one ended by SIGKILL (9) gives 137.
        impl_->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(-impl_->pid, SIGKILL);
        kill(impl_->pid, SIGKILL);
        waitpid(impl_->pid, &status, 0);
        impl_->reaped = true;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Let the reader collect the rest of the output (if no grandchild keeps
  // the pipe open).
  std::unique_lock<std::mutex> lock(impl_->mutex);
  impl_->changed.wait_for(lock, std::chrono::seconds(5), [&] { return impl_->outputClosed; });
  return impl_->status;
}

int ProgramSession::pid() const { return impl_->pid; }

std::string findOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string rest = path ? path : "/usr/bin:/bin";
  // With "/a::/b", start takes the values 0, 3 and 4; the empty entry at 3 is skipped, and start =
  // 7 ends the loop.
  for (std::size_t start = 0; start <= rest.size();) {
    std::size_t end = rest.find(':', start);
    if (end == std::string::npos) end = rest.size();
    const std::string candidate = rest.substr(start, end - start) + "/" + name;
    struct stat st;
    // The file type is checked as well because access with X_OK also succeeds for directories.
    if (end > start && ::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  ADD_FAILURE() << name << " is not on PATH (" << rest << ")";
  return name;
}

std::string pdfText(const std::string& pdf) {
  if (::access(pdf.c_str(), R_OK) != 0) return "";
  // Into a file rather than through the captured output, where the
  // program's own warnings would mix with the text.
  TempDir scratch;
  const std::string text = scratch.file("out.txt");
  std::string messages;
  // The exit status is not looked at: if no text file was written, readFile returns "".
  runProgramToEnd(findOnPath("pdftotext"), {"-q", pdf, text}, &messages);
  return readFile(text);
}

int runProgramToEnd(const std::string& program, const std::vector<std::string>& args,
                    std::string* output, const ProgramSession::Options& options,
                    std::chrono::milliseconds timeout) {
  ProgramSession session(program, args, options);
  // Closed before waiting, so that a program reading stdin meets its end instead of blocking until
  // the timeout.
  session.closeInput();
  int status = session.wait(timeout);
  // Read after wait(), which gives the reader time to collect the last output. After a timeout it
  // holds what had arrived.
  if (output) *output = session.output();
  return status;
}

}  // namespace testing_support
