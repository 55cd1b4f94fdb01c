#pragma once
// Shared by the runner's test programs: the test child's command line, the
// console streams captured, and waiting for a file the child writes.

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/cmdsplit.h"
#include "testsupport/support.h"

namespace runner_test {

/// The test child with the given arguments (already a command-line tail).
inline std::string childCommand(const std::string& arguments) {
  return platform::quoteCommandLineWord(testing_support::testProgram("testchild")) + " " +
         arguments;
}

/// std::cout and std::cerr go into strings while it lives.
class CapturedConsole {
public:
  CapturedConsole()
      : oldOut_(std::cout.rdbuf(&out_)), oldErr_(std::cerr.rdbuf(&err_)) {}
  ~CapturedConsole() {
    std::cout.rdbuf(oldOut_);
    std::cerr.rdbuf(oldErr_);
  }
  CapturedConsole(const CapturedConsole&) = delete;
  CapturedConsole& operator=(const CapturedConsole&) = delete;
  std::string out() const { return out_.str(); }
  std::string err() const { return err_.str(); }

private:
  std::stringbuf out_;
  std::stringbuf err_;
  std::streambuf* oldOut_;
  std::streambuf* oldErr_;
};

/// Waits (generously) until the file exists and holds a whole line.
inline bool waitForFile(const std::string& path,
                        std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = testing_support::readFile(path);
    if (!text.empty() && text.back() == '\n') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

/// The process id the test child wrote into a pid file.
inline long readPid(const std::string& path) {
  std::istringstream in(testing_support::readFile(path));
  long pid = 0;
  in >> pid;
  return pid;
}

}  // namespace runner_test
