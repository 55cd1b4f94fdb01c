#pragma once
// Driving the real program in a temporary directory, for the integration
// tests of start-up, loading and the prompt.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "testsupport/support.h"

namespace kiln_test {

using namespace std::chrono_literals;

/// A small document that latex compiles in a moment.
inline const char* const kSmallDocument =
    "\\documentclass{article}\n"
    "\\begin{document}\n"
    "Hello.\n"
    "\\end{document}\n";

inline std::size_t countOf(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

class KilnSession : public testing::Test {
protected:
  /// Starts the program in the temporary directory. No display, so that
  /// the file-open question comes on the console. The user's settings and
  /// allow list are the test's own (in userDir), unless environment names
  /// them.
  void start(const std::vector<std::string>& args,
             std::map<std::string, std::string> environment = {}) {
    testing_support::ProgramSession::Options options;
    options.workingDirectory = dir.path();
    environment.insert({"XDG_CONFIG_HOME", userDir.file("config")});
    environment.insert({"XDG_STATE_HOME", userDir.file("state")});
    options.environment = std::move(environment);
    options.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY", "CLICOLOR_FORCE"};
    session = std::make_unique<testing_support::ProgramSession>(PK_BINARY, args, options);
  }

  /// The output so far with the colours and titles removed.
  std::string text() const { return testing_support::stripEscapes(session->output()); }
  std::string textSince(std::size_t mark) const {
    return testing_support::stripEscapes(session->outputSince(mark));
  }

  /// Waits for the text (escapes removed) to appear after mark.
  bool waitFor(const std::string& needle, std::size_t mark = 0,
               std::chrono::milliseconds timeout = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (textSince(mark).find(needle) != std::string::npos) return true;
      session->waitForOutput("\n", 200ms, session->mark());
    }
    return false;
  }

  /// Sends one command line and waits until the program has answered it:
  /// a "pwd" behind it tells when it is done. Returns the answer before the
  /// pwd's output.
  std::string command(const std::string& line) {
    const std::size_t mark = session->mark();
    session->send(line + "\npwd\n");
    // pwd writes two lines; wait for both, so that nothing of this command
    // arrives after the next one has begun.
    const auto answered = [&] {
      const std::string since = textSince(mark);
      const std::size_t at = since.rfind("Current directory: ");
      return at != std::string::npos && countOf(since.substr(at), "\n") >= 2;
    };
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!answered() && std::chrono::steady_clock::now() < deadline)
      session->waitForOutput("\n", 200ms, session->mark());
    EXPECT_TRUE(answered()) << "no answer to: " << line << "\n" << text();
    std::string answer = textSince(mark);
    return answer.substr(0, answer.rfind("Current directory: "));
  }

  /// Ends the input and returns the exit status.
  int finish() {
    session->closeInput();
    return session->wait(120s);
  }

  void write(const std::string& name, const std::string& contents) {
    testing_support::writeFile(dir.file(name), contents);
  }

  /// Writes a new version of a file and renames it into place, as many
  /// editors save, so that one save is seen as one change.
  void save(const std::string& name, const std::string& contents) {
    write(name + ".new", contents);
    std::filesystem::rename(dir.file(name + ".new"), dir.file(name));
  }

  /// Saves until the program prints needle: a save made while the watcher
  /// builds its lists anew (after a build found new dependencies) can go
  /// unseen, so each further try changes the contents by a comment.
  bool saveUntil(const std::string& name, const std::string& contents, const std::string& needle) {
    const std::size_t from = session->mark();
    for (int attempt = 0; attempt < 12; ++attempt) {
      save(name, contents + (attempt ? "%" + std::to_string(attempt) + "\n" : ""));
      if (waitFor(needle, from, 5s)) return true;
    }
    return false;
  }

  /// Sets a file's modification time relative to another's.
  void setTimeLike(const std::string& name, const std::string& reference,
                   std::chrono::seconds offset = 0s) {
    namespace fs = std::filesystem;
    fs::last_write_time(dir.file(name), fs::last_write_time(dir.file(reference)) + offset);
  }

  testing_support::TempDir dir;
  /// The user's configuration and state directories, apart from the
  /// document's folder.
  testing_support::TempDir userDir;
  std::unique_ptr<testing_support::ProgramSession> session;
};

}  // namespace kiln_test

namespace kiln_test {

/// Waits until a process named name runs as a child (or grandchild) of
/// parent.
inline bool waitForChild(int parent, const std::string& name,
                         std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  namespace fs = std::filesystem;
  auto parentOf = [](const std::string& pid, std::string* comm) -> int {
    const std::string stat = testing_support::readFile("/proc/" + pid + "/stat");
    const std::size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return -1;
    if (comm) *comm = stat.substr(open + 1, close - open - 1);
    // After ") " come the state and the parent's id.
    return std::atoi(stat.c_str() + close + 4);
  };
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string pid = entry.path().filename().string();
      if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string comm;
      int p = parentOf(pid, &comm);
      if (comm != name) continue;
      for (int depth = 0; depth < 4 && p > 1; ++depth) {
        if (p == parent) return true;
        p = parentOf(std::to_string(p), nullptr);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace kiln_test
