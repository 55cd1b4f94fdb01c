// Running a child and waiting for it. A CRedirector owns one child and,
// when the output is piped, the output reader thread that feeds the LaTeX
// output filter while holding the console lock.

#include "console/runner.h"

#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "console/colours.h"
#include "console/latex_filter.h"
#include "console/messages.h"
#include "platform/cmdsplit.h"
#include "platform/system.h"
#include "platform/thread.h"

namespace {

// Chunks handed to the filter are at most this long; the buffer on the
// reader's stack has room for a terminating NUL besides.
constexpr std::size_t kChunkSize = 4023;

void writeRedirectError(unsigned long code) {
  ConsoleGuard guard(consoleLock());
  std::cerr << "[CONSOLE REDIRECTION] Redirect console error: " << std::hex << code << std::dec
            << "\r\n";
  std::cerr.flush();
}

// A crash is not an error of the document: say which program died and of
// what, so that a cut-off output is not taken for the whole story.
void printSignalled(const std::string& commandLine, unsigned long signal) {
  const std::vector<std::string> words = platform::splitCommandLine(commandLine);
  const std::string program = words.empty() ? commandLine : words.front();
  writeColoured(std::cout, colourBrightRed,
                program + " died from " + platform::describeEndSignal(signal) + ".\n");
}

void writeReadError() {
  std::cerr << "[CONSOLE REDIRECTION] Read stdout pipe error\r\n";
  std::cerr.flush();
}

/// One child with, when it has an output stream, its pipe and reader thread.
class CRedirector {
public:
  CRedirector(std::ostream* output, platform::ConsoleLock& lock)
      : consoleLock(lock), output(output) {}
  virtual ~CRedirector() { shutdown(); }
  CRedirector(const CRedirector&) = delete;
  CRedirector& operator=(const CRedirector&) = delete;

  /// Starts the child (and the reader thread when there is an output
  /// stream). On failure launchError() holds the system error code.
  bool launch(std::string& commandLine, const std::string* workingDirectory,
              const EnvironmentAdditions& environment);
  /// Takes a child started with its output piped, and starts the reader
  /// thread for it.
  bool adopt(std::unique_ptr<platform::ChildProcess> child);

  /// Stops the reader thread, letting it read the rest of the pipe, and
  /// releases the child. Does nothing the second time.
  virtual void shutdown();

  platform::ChildProcess& child() { return *childProcess; }
  unsigned long launchError() const { return error; }

private:
  int readerMain();
  /// 1 when the pipe is empty, 0 when it was closed, -1 after a failure.
  int drainPipe(char* buffer);

  std::shared_ptr<platform::Thread> readerThread;
  std::unique_ptr<platform::Event> stopEvent;
  const int pollInterval = 100;
  platform::ConsoleLock& consoleLock;
  // Owns the child and both of the program's pipe ends (childStdinWrite,
  // childStdoutRead).
  std::unique_ptr<platform::ChildProcess> childProcess;
  std::ostream* output;
  unsigned long error = 0;
};

bool CRedirector::launch(std::string& commandLine, const std::string* workingDirectory,
                         const EnvironmentAdditions& environment) {
  shutdown();
  childProcess = std::make_unique<platform::ChildProcess>();
  if (!output) {
    error = childProcess->start(commandLine, workingDirectory, false, environment);
    return error == 0;
  }
  error = childProcess->start(commandLine, workingDirectory, true, environment);
  if (error == 0) {
    stopEvent = std::make_unique<platform::Event>(platform::Event::Reset::Manual);
    readerThread = platform::Thread::start([this] { return readerMain(); });
    if (!readerThread) {
      error = platform::lastErrorCode();
      if (error == 0) error = 8;  // not enough memory
    }
  }
  if (error == 0) return true;
  writeRedirectError(error);
  shutdown();
  return false;
}

bool CRedirector::adopt(std::unique_ptr<platform::ChildProcess> child) {
  shutdown();
  childProcess = std::move(child);
  error = 0;
  stopEvent = std::make_unique<platform::Event>(platform::Event::Reset::Manual);
  readerThread = platform::Thread::start([this] { return readerMain(); });
  if (!readerThread) {
    error = platform::lastErrorCode();
    if (error == 0) error = 8;  // not enough memory
    writeRedirectError(error);
    shutdown();
    return false;
  }
  return true;
}

int CRedirector::drainPipe(char* buffer) {
  for (;;) {
    std::size_t n = 0;
    switch (childProcess->readOutput(buffer, kChunkSize, &n)) {
      case platform::PipeRead::Data:
        buffer[n] = '\0';
        output->rdbuf()->sputn(buffer, static_cast<std::streamsize>(n));
        break;
      case platform::PipeRead::Empty:
        return 1;
      case platform::PipeRead::Closed:
        return 0;
      case platform::PipeRead::Failed:
        writeReadError();
        return -1;
    }
  }
}

int CRedirector::readerMain() {
  std::lock_guard<platform::ConsoleLock> guard(consoleLock);
  char buffer[kChunkSize + 1];
  for (;;) {
    int drained = drainPipe(buffer);
    if (drained != 1) return drained;
    switch (childProcess->waitForOutput(*stopEvent, pollInterval)) {
      case platform::PipeWait::Readable:
      case platform::PipeWait::Timeout:
        break;
      case platform::PipeWait::ChildEnded:
        return drainPipe(buffer) == -1 ? -1 : 0;
      case platform::PipeWait::Stopped:
        // The runner stops the reader once the child has ended: what the
        // child wrote last is still in the pipe.
        return drainPipe(buffer) == -1 ? -1 : 1;
      case platform::PipeWait::Failed:
        writeReadError();
        return -1;
    }
  }
}

void CRedirector::shutdown() {
  if (readerThread && !readerThread->isCurrentThread()) {
    stopEvent->set();
    readerThread->join();
  }
  readerThread.reset();
  stopEvent.reset();
  // The child has ended or been terminated by now; releasing it closes
  // its process handle and both pipe ends.
  childProcess.reset();
}

}  // namespace

void RunControl::abort() { abortEvent_.set(); }

void RunControl::clearAbort() { abortEvent_.reset(); }

bool RunControl::abortPending() { return abortEvent_.isSet(); }

bool RunControl::running() const { return running_.load(); }

int RunControl::runStarted(std::unique_ptr<platform::ChildProcess> child,
                           const std::string& commandLine, const std::string& input,
                           FilterMode filterMode, unsigned long* endSignal) {
  running_ = true;
  unsigned long signal = 0;
  ostreamLatexFilter filter(std::cout.rdbuf(), filterMode);
  int result = 0;
  {
    CRedirector redirector(&filter, consoleLock());
    if (redirector.adopt(std::move(child))) {
      platform::Waitable* objects[2] = {&redirector.child(), &abortEvent_};
      // A child that has died meanwhile takes no input; its end says so.
      if (!abortEvent_.isSet()) redirector.child().writeInput(input);
      int which = platform::waitForAny(objects);
      if (which == 0) {
        result = redirector.child().wait();
        signal = redirector.child().endSignal();
      } else {
        redirector.child().terminateTree(1);
        result = -1;
      }
    } else {
      result = static_cast<int>(redirector.launchError());
    }
    running_ = false;
    abortEvent_.reset();
  }
  if (signal != 0) printSignalled(commandLine, signal);
  if (endSignal) *endSignal = signal;
  return result;
}

int RunControl::run(const std::string& commandLine, const std::string* workingDirectory,
                    FilterMode filterMode, const EnvironmentAdditions& environment,
                    unsigned long* endSignal) {
  running_ = true;
  unsigned long signal = 0;
  std::string copy = commandLine;
  const bool raw = filterMode == FilterMode::Raw;
  ostreamLatexFilter filter(std::cout.rdbuf(), filterMode);
  int result = 0;
  {
    CRedirector redirector(raw ? nullptr : &filter, consoleLock());
    std::unique_lock<platform::ConsoleLock> rawLock(consoleLock(), std::defer_lock);
    if (raw) {
      rawLock.lock();
      // The child writes to the terminal itself: what the program wrote
      // before must be out first.
      std::cout.flush();
    }
    if (redirector.launch(copy, workingDirectory, environment)) {
      platform::Waitable* objects[2] = {&redirector.child(), &abortEvent_};
      int which = platform::waitForAny(objects);
      if (which == 0) {
        result = redirector.child().wait();
        signal = redirector.child().endSignal();
      } else {
        redirector.child().terminateTree(1);
        result = -1;
      }
      if (raw) rawLock.unlock();
    } else {
      if (raw) rawLock.unlock();
      result = static_cast<int>(redirector.launchError());
      printStartFailure(result, commandLine);
    }
    running_ = false;
    abortEvent_.reset();
  }
  // Only now is the child's output complete on the console.
  if (signal != 0) printSignalled(commandLine, signal);
  if (endSignal) *endSignal = signal;
  return result;
}
