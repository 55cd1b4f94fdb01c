#pragma once
// Test support: temporary directories, files, and the real binary driven
// through its stdin.

#include <chrono>
#include <iostream>
#include <sstream>
#include <thread>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

/// A fresh directory under the system's temporary directory, removed with
/// everything in it when the object goes.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  /// The directory, without a trailing separator.
  const std::string& path() const { return path_; }
  /// path() + "/" + name.
  std::string file(const std::string& name) const;

private:
  std::string path_;
};

/// Writes (replacing) a file; creates missing parent directories.
void writeFile(const std::string& path, const std::string& contents);
/// The whole file, or "" when it cannot be read.
std::string readFile(const std::string& path);

/// The path of a helper program built from src/testsupport/prog_NAME.cpp.
std::string testProgram(const std::string& name);

/// Waits (up to a minute) until condition() holds; its last answer.
template <typename Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

/// Collects what std::cout receives while it lives, escapes removed. It
/// may be read while other threads write to it (a child's output reader
/// does), and it is put back under the console lock, so that no writer is
/// half-way through a message then.
class CaptureOutput : public std::streambuf {
public:
  CaptureOutput();
  ~CaptureOutput() override;
  CaptureOutput(const CaptureOutput&) = delete;
  CaptureOutput& operator=(const CaptureOutput&) = delete;
  std::string text() const;

protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;

private:
  mutable std::mutex mutex_;
  std::string text_;
  std::streambuf* old_;
};

/// Removes ANSI escape sequences (colours, titles) from text.
std::string stripEscapes(const std::string& text);

/// The environment for a program under test: the caller's additions, and
/// the user's configuration and state directories (XDG_CONFIG_HOME and
/// XDG_STATE_HOME; APPDATA and LOCALAPPDATA on Windows) in a directory of
/// the tests' own, unless the caller sets or unsets them. No test reads
/// the user's real settings or writes the real state.
std::map<std::string, std::string> withTestUserDirectories(
    std::map<std::string, std::string> environment, const std::vector<std::string>& unset);

/// A child process with a pipe on its stdin and its stdout and stderr
/// collected (together, in arrival order) by a background thread.
class ProgramSession {
public:
  struct Options {
    std::string workingDirectory;                 // "" = current
    std::map<std::string, std::string> environment;  // added or replaced
    std::vector<std::string> unsetEnvironment;
  };
  ProgramSession(const std::string& program, const std::vector<std::string>& args,
                 const Options& options);
  ProgramSession(const std::string& program, const std::vector<std::string>& args);
  /// Kills the child if it still runs, and reaps it.
  ~ProgramSession();

  /// Writes text to the child's stdin.
  void send(const std::string& text);
  /// Closes the child's stdin.
  void closeInput();
  /// Everything the child wrote so far.
  std::string output() const;
  /// The output after the given position (see mark()).
  std::string outputSince(std::size_t position) const;
  std::size_t mark() const;
  /// Waits until the output (from position `from`) contains needle;
  /// false on timeout.
  bool waitForOutput(const std::string& needle,
                     std::chrono::milliseconds timeout = std::chrono::seconds(60),
                     std::size_t from = 0);
  /// Waits for the child to end; its exit status (0..255), or -1 on
  /// timeout (the child is then killed).
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(120));
  /// The child's process id.
  int pid() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// The full path of a program found on PATH (POSIX). A program that is
/// not there fails the test, and its bare name comes back.
std::string findOnPath(const std::string& name);

/// The text of a PDF through pdftotext (pages separated by form feeds), or
/// "" when it cannot be read.
std::string pdfText(const std::string& pdf);

/// A LaTeX document whose compilation never ends. By then it has opened,
/// and so emptied, its .aux file.
inline const char* const kEndlessDocument =
    "\\documentclass{article}\n"
    "\\begin{document}\n"
    "\\section{One}\\label{one}\n"
    "\\def\\forever{\\forever}\\forever\n"
    "\\end{document}\n";

/// Runs a program to its end with no stdin; returns its exit status and
/// fills output (stdout and stderr together).
int runProgramToEnd(const std::string& program, const std::vector<std::string>& args,
                    std::string* output, const ProgramSession::Options& options = {},
                    std::chrono::milliseconds timeout = std::chrono::seconds(120));

}  // namespace testing_support
