#pragma once
// A program run on a pseudo-terminal of its own, as a user at a terminal
// would run it: keys go in, and what it draws is read back, both as the
// bytes written and as a Screen. POSIX only.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <termios.h>

#include "testsupport/screen.h"

namespace testing_support {

class PtySession {
public:
  struct Options {
    std::string workingDirectory;                    // "" = current
    std::map<std::string, std::string> environment;  // added or replaced
    std::vector<std::string> unsetEnvironment;
    int rows = 24;
    int columns = 80;
  };
  /// Starts the program as the leader of a new session whose controlling
  /// terminal is the pseudo-terminal. TERM is xterm unless set otherwise.
  PtySession(const std::string& program, const std::vector<std::string>& args, const Options& options);
  /// Kills the program if it still runs, and reaps it.
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  /// Types keys (bytes as a terminal sends them: "\x1b[A" is Up).
  void send(const std::string& keys);
  /// Everything the program wrote so far, as bytes.
  std::string output() const;
  /// What the terminal shows now.
  Screen screen() const;
  /// Waits (up to a minute) until condition(screen()) holds; false if not.
  bool waitForScreen(const std::function<bool(const Screen&)>& condition,
                     std::chrono::milliseconds timeout = std::chrono::seconds(60));
  /// Waits until the output written after byte `from` contains needle.
  bool waitForOutput(const std::string& needle, std::size_t from = 0,
                     std::chrono::milliseconds timeout = std::chrono::seconds(60));
  /// Waits for the program to end: the exit status as the shell shows it
  /// (the exit code, or 128 + the signal), or -1 on timeout.
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  /// Sends a signal to the program.
  void signal(int signalNumber);
  /// The terminal's current mode (as the program left it).
  termios mode() const;
  int pid() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// True when a screen line is exactly text (blanks at its end ignored).
bool hasLine(const Screen& screen, const std::string& text);
/// Index in screen.lines() of the last line equal to text, or -1.
int lastLineIndex(const Screen& screen, const std::string& text);

}  // namespace testing_support
