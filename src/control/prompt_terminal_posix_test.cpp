// The prompt as a user at a terminal meets it: the real program on a
// pseudo-terminal, keys typed as a terminal sends them, and the screen read
// back through a terminal emulator.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "control/session_test_helpers.h"
#include "testsupport/pty_session.h"
#include "testsupport/support.h"

namespace kiln_test {
namespace {

using testing_support::hasLine;
using testing_support::lastLineIndex;
using testing_support::PtySession;
using testing_support::Screen;

const char* const kUp = "\x1b[A";

/// Index of the last line that begins with prefix, or -1.
int lastLineStarting(const Screen& screen, const std::string& prefix) {
  const std::vector<std::string> lines = screen.lines();
  for (std::size_t i = lines.size(); i-- > 0;) {
    if (lines[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
  }
  return -1;
}

class TerminalPrompt : public testing::Test {
protected:
  std::unique_ptr<PtySession> run(const std::vector<std::string>& args) {
    PtySession::Options options;
    options.workingDirectory = dir.path();
    options.environment = {{"XDG_STATE_HOME", dir.file("state")}, {"HOME", dir.path()}};
    options.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY", "CLICOLOR_FORCE", "NO_COLOR"};
    return std::make_unique<PtySession>(PK_BINARY, args, options);
  }

  /// The same, run as a job of a shell's job control (pk_jobshell_posix),
  /// which Ctrl+Z stops and "fg" continues.
  std::unique_ptr<PtySession> runAsJob(const std::vector<std::string>& args) {
    PtySession::Options options;
    options.workingDirectory = dir.path();
    options.environment = {{"XDG_STATE_HOME", dir.file("state")}, {"HOME", dir.path()}};
    options.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY", "CLICOLOR_FORCE", "NO_COLOR"};
    std::vector<std::string> job = {PK_BINARY};
    job.insert(job.end(), args.begin(), args.end());
    return std::make_unique<PtySession>(testing_support::testProgram("jobshell_posix"), job, options);
  }

  /// Waits for a fresh prompt (nothing typed on it yet) and types keys.
  /// Keys typed earlier would meet the terminal in its own mode, which
  /// echoes and edits them itself, as with typing ahead of any command.
  static bool type(PtySession& session, const std::string& prompt, const std::string& keys) {
    if (!session.waitForScreen([&](const Screen& s) { return s.cursorLine() == prompt; })) return false;
    session.send(keys);
    return true;
  }

  static bool shows(PtySession& session, const std::string& line) {
    return session.waitForScreen([&](const Screen& s) { return hasLine(s, line); });
  }

  /// Runs "pwd" without a document and waits for its answer.
  static bool pwdAnswered(PtySession& session, std::size_t answers) {
    return session.waitForScreen([&](const Screen& s) {
      std::size_t n = 0;
      for (const std::string& line : s.lines()) n += line == "No document opened.";
      return n >= answers;
    });
  }

  testing_support::TempDir dir;
};

TEST_F(TerminalPrompt, UpArrowRecallsTheLastCommand) {
  auto session = run({});
  ASSERT_TRUE(type(*session, "kiln>", "pwd\r")) << session->output();
  ASSERT_TRUE(pwdAnswered(*session, 1)) << session->output();
  ASSERT_TRUE(type(*session, "kiln>", kUp));
  ASSERT_TRUE(session->waitForScreen([](const Screen& s) { return s.cursorLine() == "kiln>pwd"; }))
      << session->output();
  session->send("\r");
  EXPECT_TRUE(pwdAnswered(*session, 2)) << session->output();
}

TEST_F(TerminalPrompt, HistorySurvivesARestart) {
  {
    auto first = run({});
    ASSERT_TRUE(type(*first, "kiln>", "pwd\r"));
    ASSERT_TRUE(pwdAnswered(*first, 1));
    ASSERT_TRUE(type(*first, "kiln>", "q\r"));
    EXPECT_EQ(first->wait(), 255);  // no document: the start-up's -1
  }
  EXPECT_NE(testing_support::readFile(dir.file("state/proofkiln/history")).find("pwd"), std::string::npos);
  auto second = run({});
  // The newest first: "q", then "pwd".
  ASSERT_TRUE(type(*second, "kiln>", std::string(kUp) + kUp));
  ASSERT_TRUE(second->waitForScreen([](const Screen& s) { return s.cursorLine() == "kiln>pwd"; }))
      << second->output();
  second->send("\r");
  EXPECT_TRUE(pwdAnswered(*second, 1)) << second->output();
}

// Ctrl+Z at the prompt stops the program with the terminal in the mode the
// shell gave it, which echoes and edits lines again; "fg" gives the prompt
// back, in the editor's mode again and drawn anew below what the shell
// wrote, with what had been typed. Every stop the same.
TEST_F(TerminalPrompt, CtrlZStopsWithTheTerminalAsTheShellGaveItAndFgGivesThePromptBack) {
  auto session = runAsJob({});
  ASSERT_TRUE(type(*session, "kiln>", "pw")) << session->output();
  for (int stop = 1; stop <= 2; ++stop) {
    SCOPED_TRACE("stop " + std::to_string(stop));
    ASSERT_TRUE(session->waitForScreen([](const Screen& s) { return s.cursorLine() == "kiln>pw"; }))
        << session->output();
    const std::size_t mark = session->output().size();
    session->send("\x1a");
    ASSERT_TRUE(session->waitForOutput("[job stopped by SIGTSTP; terminal cooked]", mark))
        << session->output().substr(mark);
    session->send("fg\r");
    std::string shown;
    ASSERT_TRUE(session->waitForScreen([&](const Screen& s) {
      shown.clear();
      for (const std::string& line : s.lines()) shown += line + "\n";
      const int continued = lastLineIndex(s, "[job continued]");
      return continued >= 0 && lastLineIndex(s, "kiln>pw") > continued && s.cursorLine() == "kiln>pw" &&
             s.cursorColumn() == 7;
    })) << shown;
    // Drawn once it is raw again.
    EXPECT_EQ(session->mode().c_lflag & (ICANON | ECHO), 0u);
  }
  // The line goes on being edited where it was.
  session->send("d\r");
  EXPECT_TRUE(pwdAnswered(*session, 1)) << session->output();
  ASSERT_TRUE(type(*session, "kiln>", "q\r"));
  EXPECT_EQ(session->wait(), 255);  // no document: the start-up's -1
}

TEST_F(TerminalPrompt, TabCompletesACommandName) {
  auto session = run({});
  ASSERT_TRUE(type(*session, "kiln>", "fullc\t"));
  ASSERT_TRUE(session->waitForScreen([](const Screen& s) { return s.cursorLine() == "kiln>fullcompile"; }))
      << session->output();
  // It is the command itself that runs.
  session->send("\r");
  EXPECT_TRUE(shows(*session, "You first need to load a .tex file!")) << session->output();
}

TEST_F(TerminalPrompt, ABuildsOutputGoesAboveTheHalfTypedCommandWhichThenRuns) {
  testing_support::writeFile(dir.file("doc.tex"), kSmallDocument);
  auto session = run({"doc.tex"});
  ASSERT_TRUE(shows(*session, "-- Watching files for change...")) << session->output();
  ASSERT_TRUE(type(*session, "kiln@>", "pw"));
  ASSERT_TRUE(session->waitForScreen([](const Screen& s) { return s.cursorLine() == "kiln@>pw"; }));

  // The watcher may not watch yet when its banner shows: save until it
  // sees the change.
  const std::size_t mark = session->output().size();
  bool seen = false;
  for (int attempt = 0; attempt < 12 && !seen; ++attempt) {
    testing_support::writeFile(dir.file("doc.tex"),
                               std::string(kSmallDocument) + "%" + std::to_string(attempt) + "\n");
    seen = session->waitForOutput("changed (dependency file).", mark, std::chrono::seconds(5));
  }
  ASSERT_TRUE(seen) << session->output();

  // The build's last line comes, and below it the prompt with "pw" and the
  // cursor after it. No prompt was left behind anywhere, neither alone nor
  // glued to a line of output: the one there is, is the one being edited.
  std::string shown;
  ASSERT_TRUE(session->waitForScreen([&](const Screen& s) {
    const int written = lastLineStarting(s, "  Output written on ");
    const int transcript = lastLineStarting(s, "  Transcript written on ");
    const int compilation = lastLineIndex(s, "-- Compilation of doc.tex ...");
    std::size_t prompts = 0;
    shown.clear();
    for (const std::string& line : s.lines()) {
      prompts += line.find("kiln@>") != std::string::npos || line.find("kiln>") != std::string::npos;
      shown += line + "\n";
    }
    return compilation >= 0 && written > compilation && transcript > written &&
           s.cursorLine() == "kiln@>pw" && s.cursorColumn() == 8 &&
           lastLineIndex(s, "kiln@>pw") > transcript && prompts == 1;
  })) << shown;

  session->send("d\r");
  EXPECT_TRUE(shows(*session, "Current document: doc.tex")) << session->output();
  ASSERT_TRUE(type(*session, "kiln@>", "q\r"));
  EXPECT_EQ(session->wait(), 0);
}

TEST_F(TerminalPrompt, CompileEndsWithOnePrompt) {
  testing_support::writeFile(dir.file("doc.tex"), kSmallDocument);
  auto session = run({"doc.tex"});
  ASSERT_TRUE(shows(*session, "-- Watching files for change...")) << session->output();
  ASSERT_TRUE(type(*session, "kiln@>", "c\r"));
  // After the build the prompt comes once, on a line of its own.
  std::string shown;
  EXPECT_TRUE(session->waitForScreen([&](const Screen& s) {
    const std::vector<std::string> lines = s.lines();
    const int command = lastLineIndex(s, "kiln@>c");
    const int transcript = lastLineStarting(s, "  Transcript written on ");
    std::size_t prompts = 0;
    shown.clear();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      shown += lines[i] + "\n";
      if (static_cast<int>(i) > command) prompts += lines[i].find("kiln") != std::string::npos;
    }
    return command >= 0 && transcript > command && s.cursorLine() == "kiln@>" && prompts == 1;
  })) << shown;
  session->send("q\r");
  EXPECT_EQ(session->wait(), 0);
}

}  // namespace
}  // namespace kiln_test
