#pragma once
// A child process that the program waits for: started from a command line
// split by the Windows rules (no shell), with its standard output and
// standard error in one pipe or sharing the program's console, and able to
// be ended together with everything it started.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "platform/event.h"

namespace platform {

/// Extra environment variables for one child, on top of the program's own
/// (a name given here replaces the inherited value).
using EnvironmentAdditions = std::vector<std::pair<std::string, std::string>>;

/// Outcome of one non-blocking read of the child's output pipe.
enum class PipeRead {
  Data,    // some bytes were read
  Empty,   // nothing is waiting right now
  Closed,  // every writer has closed its end (broken pipe / no data)
  Failed,  // any other failure
};

/// Outcome of waiting for the output pipe.
enum class PipeWait {
  Readable,    // bytes are waiting, or the pipe was closed
  ChildEnded,  // the child has ended (Windows: the pipe may still hold bytes)
  Stopped,     // the stop event is signalled
  Timeout,     // the poll interval passed (Windows only)
  Failed,
};

/// One child process. It owns its process handle (or pid), its end
/// descriptor and both pipe ends. As a Waitable it becomes signalled when
/// the child ends. The destructor ends a child that still runs and reaps it.
class ChildProcess final : public Waitable {
public:
  ChildProcess();
  ~ChildProcess() override;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  /// Starts the child. With pipeOutput, its stdout and stderr go into one
  /// pipe that readOutput() reads, its stdin is a pipe on which nothing is
  /// written, and it runs in a process group (Windows: a job) of its own;
  /// without, it shares the program's console and terminal. A program
  /// named by a bare name is searched on PATH, never in the current
  /// directory. workingDirectory nullptr means the current directory.
  /// Returns 0, or the system error code when the child cannot be started
  /// (2 when the program does not exist, on both platforms).
  unsigned long start(const std::string& commandLine, const std::string* workingDirectory,
                      bool pipeOutput, const EnvironmentAdditions& environment = {});

  /// Before start(): the console's Ctrl+C must never reach the child (a
  /// standby engine, which an interrupt would spoil). POSIX: a piped child
  /// has a process group of its own anyway; Windows: a process group of
  /// its own, in which Ctrl+C is off.
  void keepFromConsoleInterrupts();

  /// Before start(): the child must not outlive the program, even when the
  /// program is killed or crashes (a standby engine, which would otherwise
  /// find its input closed and write an emergency-stop log). Linux: it is
  /// sent SIGKILL when the program dies, from a thread this object owns
  /// that forks it and lives until it is reaped; Windows: its job is ended
  /// when its last handle, the program's, closes. Other POSIX systems: no
  /// effect. On Linux the child also holds the writing end of its own
  /// input, so closing the input (or the program's death) never shows it
  /// an end of input: only a signal ends it.
  void endWithProgram();

  /// True between a successful start() and the end of the object.
  bool started() const;
  /// The process id, 0 before start().
  unsigned long processId() const;

  /// Zero-time test: true once the child has ended.
  bool hasEnded();
  /// Waits without a time limit for the child's end and returns its exit
  /// code (POSIX: 128 + the signal when a signal ended it).
  int wait();
  /// After wait(): what ended the child when it did not end by itself,
  /// that is the signal (POSIX) or the exception code it died of
  /// (Windows); 0 when it ended by itself.
  unsigned long endSignal() const;
  /// Ends the child and whatever it started (POSIX: SIGTERM to its process
  /// group, then SIGKILL to the group as soon as the child has ended or
  /// after a short grace, and a wait until no process of the group is left;
  /// only the child itself when it shares the program's group; Windows: the
  /// job is terminated with exitCode), then waits until it has ended.
  void terminateTree(unsigned exitCode);

  /// Reads at most size bytes that are waiting, without blocking.
  PipeRead readOutput(char* buffer, std::size_t size, std::size_t* bytesRead);
  /// Blocks until output is waiting, the pipe is closed or stop is set.
  /// POSIX blocks in poll() without a time limit; Windows, where an
  /// anonymous pipe cannot be waited on, waits at most pollIntervalMs for
  /// the child's end or stop.
  PipeWait waitForOutput(Event& stop, int pollIntervalMs);

  /// Writes text whole to the child's stdin pipe (a piped child only),
  /// which it reads when it is ready. False when the pipe is closed or the
  /// write fails (the child has ended).
  bool writeInput(const std::string& text);
  /// Closes the program's end of the child's stdin pipe.
  void closeInput();

  NativeWaitHandle nativeWaitHandle() const override;

private:
  struct Impl;
  Impl* impl_;
};

/// Whether what endSignal() gave means that the program crashed by itself
/// (a segmentation fault, an illegal instruction, an abort; Windows: an
/// exception), rather than being ended from outside (SIGKILL, SIGTERM,
/// SIGINT, Ctrl+C).
bool isCrashSignal(unsigned long signal);

/// The name of what endSignal() gave, for a message: "signal SIGSEGV
/// (segmentation fault)" or "exception 0xC00000FD (stack overflow)".
std::string describeEndSignal(unsigned long signal);

/// Runs a command line to its end with stdout and stderr captured, no
/// console output. Returns the exit code, or -1 with *startError set to the
/// system error code when it cannot be started.
int runAndCapture(const std::string& commandLine, std::string* output,
                  unsigned long* startError = nullptr,
                  const std::string* workingDirectory = nullptr);

/// POSIX: false makes children started from now on wait for their end on
/// a thread of their own, as on kernels without pidfd_open. Tests only.
void usePidfdForTesting(bool use);

}  // namespace platform
