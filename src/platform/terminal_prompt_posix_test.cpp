// The terminal prompt on a real pseudo-terminal, through the small program
// pk_lineeditor_posix: keys go in as a terminal sends them, and what the
// user would see is read back through a terminal emulator.

#include <signal.h>
#include <sys/stat.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "testsupport/pty_session.h"
#include "testsupport/support.h"

namespace {

using testing_support::hasLine;
using testing_support::lastLineIndex;
using testing_support::PtySession;
using testing_support::Screen;
using testing_support::TempDir;

const char* const kUp = "\x1b[A";
const char* const kDown = "\x1b[B";
const char* const kLeft = "\x1b[D";

class TerminalPromptTest : public ::testing::Test {
protected:
  void SetUp() override {
    fifo_ = dir_.file("output");
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
  }

  std::unique_ptr<PtySession> start(std::map<std::string, std::string> env = {},
                                    std::vector<std::string> unset = {}, const std::string& prompt = "kiln@>") {
    PtySession::Options options;
    options.environment = {{"XDG_STATE_HOME", dir_.file("state")}, {"HOME", dir_.path()}};
    for (const auto& [k, v] : env) options.environment[k] = v;
    options.unsetEnvironment = std::move(unset);
    if (env.count("NO_COLOR") == 0) options.unsetEnvironment.push_back("NO_COLOR");
    auto session = std::make_unique<PtySession>(testing_support::testProgram("lineeditor_posix"),
                                                std::vector<std::string>{prompt, fifo_}, options);
    EXPECT_TRUE(session->waitForScreen([&](const Screen& s) { return s.cursorLine() == prompt; }))
        << session->output();
    return session;
  }

  /// Writes lines into the program's output thread.
  void writeOutput(const std::string& text) {
    std::ofstream out(fifo_);
    out << text << std::flush;
  }

  static bool showsPromptWith(PtySession& session, const std::string& typed) {
    return session.waitForScreen([&](const Screen& s) { return s.cursorLine() == "kiln@>" + typed; });
  }

  /// Types keys once a fresh prompt is there. Keys typed before it would
  /// meet the terminal in its own mode, which edits and echoes them
  /// itself, as it does for keys typed ahead while any command runs.
  static bool type(PtySession& session, const std::string& keys) {
    if (!showsPromptWith(session, "")) return false;
    session.send(keys);
    return true;
  }

  /// Types the rest of a line being edited, and Enter; waits for the
  /// program's answer.
  static bool finish(PtySession& session, const std::string& keys, const std::string& expected) {
    const std::size_t from = session.output().size();
    session.send(keys + "\r");
    return session.waitForOutput("got [" + expected + "]", from);
  }

  /// Types a line and waits for the program's answer.
  static bool enter(PtySession& session, const std::string& keys, const std::string& expected) {
    const std::size_t from = session.output().size();
    return type(session, keys + "\r") && session.waitForOutput("got [" + expected + "]", from);
  }

  TempDir dir_;
  std::string fifo_;
};

TEST_F(TerminalPromptTest, EditingKeysChangeTheLineAsAReadlineUserExpects) {
  struct Case {
    const char* keys;
    const char* line;
  };
  const Case cases[] = {
      {"abc\x1b[D\x1b[DX", "aXbc"},           // left arrow
      {"abc\x1b[D\x1b[D\x1b[CX", "abXc"},     // right arrow
      {"abc\x1b[HX", "Xabc"},                 // Home
      {"abc\x1b[1~X", "Xabc"},                // Home, as some terminals send it
      {"abc\x01X", "Xabc"},                   // Ctrl+A
      {"abc\x01\x1b[FX", "abcX"},             // End
      {"abc\x01\x05X", "abcX"},               // Ctrl+E
      {"one two\x1b[1;5DX", "one Xtwo"},      // Ctrl+Left: a word back
      {"one two\x1b" "bX", "one Xtwo"},       // Alt+B
      {"one two\x01\x1b[1;5CX", "oneX two"},  // Ctrl+Right: a word on
      {"one two\x17", "one "},                // Ctrl+W deletes the word before
      {"one two\x1b\x7f", "one "},            // Alt+Backspace too
      {"one two\x01\x1b" "d", " two"},        // Alt+D deletes the word after
      {"abc\x7f", "ab"},                      // Backspace
      {"abc\x1b[D\x1b[3~", "ab"},             // Delete
      {"abcdef\x01\x06\x06\x0b", "ab"},       // Ctrl+K
      {"abc\x15xyz", "xyz"},                  // Ctrl+U
  };
  auto session = start();
  for (const Case& c : cases) {
    EXPECT_TRUE(enter(*session, c.keys, c.line)) << "keys: " << testing::PrintToString(std::string(c.keys))
                                                 << "\n" << session->output();
  }
}

TEST_F(TerminalPromptTest, UpAndDownRecallEarlierLines) {
  auto session = start();
  ASSERT_TRUE(enter(*session, "first", "first"));
  ASSERT_TRUE(enter(*session, "second", "second"));
  EXPECT_TRUE(enter(*session, kUp, "second"));
  // Down comes back towards the newest ...
  EXPECT_TRUE(enter(*session, std::string(kUp) + kUp + kDown, "second"));
  // ... the oldest stays when there is nothing older ...
  EXPECT_TRUE(enter(*session, std::string(kUp) + kUp + kUp, "first"));
  // ... and past the newest is the new line.
  EXPECT_TRUE(enter(*session, std::string(kUp) + kDown + "new", "new"));
}

TEST_F(TerminalPromptTest, CtrlRSearchesTheHistory) {
  auto session = start();
  ASSERT_TRUE(enter(*session, "fullcompile", "fullcompile"));
  ASSERT_TRUE(enter(*session, "pwd", "pwd"));
  EXPECT_TRUE(enter(*session, "\x12" "full", "fullcompile"));
}

TEST_F(TerminalPromptTest, HistoryIsKeptAcrossRunsInTheStateDirectory) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::vector<std::string> unset;
    std::string file;
  };
  const Case cases[] = {
      {"XDG_STATE_HOME", {}, {}, dir_.file("state/pk-lineeditor/history")},
      {"HOME", {}, {"XDG_STATE_HOME"}, dir_.file(".local/state/pk-lineeditor/history")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto first = start(c.env, c.unset);
      ASSERT_TRUE(enter(*first, "remember me", "remember me"));
      ASSERT_TRUE(type(*first, "q\r"));
      ASSERT_EQ(first->wait(), 0);
    }
    EXPECT_NE(testing_support::readFile(c.file).find("remember"), std::string::npos) << c.file;
    auto second = start(c.env, c.unset);
    EXPECT_TRUE(enter(*second, std::string(kUp) + kUp, "remember me")) << second->output();
    ASSERT_TRUE(type(*second, "q\r"));
    EXPECT_EQ(second->wait(), 0);
  }
}

TEST_F(TerminalPromptTest, HistoryIsBounded) {
  std::string history = "_HiStOrY_V2_\n";
  for (int i = 0; i < 700; ++i) history += "old" + std::to_string(i) + "\n";
  testing_support::writeFile(dir_.file("state/pk-lineeditor/history"), history);
  auto session = start();
  ASSERT_TRUE(enter(*session, "newest", "newest"));
  ASSERT_TRUE(type(*session, "q\r"));
  ASSERT_EQ(session->wait(), 0);
  const std::string saved = testing_support::readFile(dir_.file("state/pk-lineeditor/history"));
  std::size_t lines = 0;
  for (char c : saved) lines += c == '\n';
  EXPECT_LE(lines, 501u);  // the header and at most 500 lines
  EXPECT_NE(saved.find("old699\n"), std::string::npos);
  EXPECT_EQ(saved.find("old0\n"), std::string::npos);
  EXPECT_NE(saved.find("newest"), std::string::npos);
}

TEST_F(TerminalPromptTest, AHistoryFileThatCannotBeWrittenGivesNoError) {
  // The state directory is a plain file: nothing can be made under it.
  testing_support::writeFile(dir_.file("blocked"), "");
  auto session = start({{"XDG_STATE_HOME", dir_.file("blocked")}});
  ASSERT_TRUE(enter(*session, "one", "one"));
  ASSERT_TRUE(enter(*session, kUp, "one"));  // still kept for this run
  ASSERT_TRUE(type(*session, "q\r"));
  ASSERT_EQ(session->wait(), 0);
  const std::vector<std::string> expected = {"kiln@>one", "got [one]", "kiln@>one", "got [one]", "kiln@>q", ""};
  EXPECT_TRUE(session->waitForScreen([&](const Screen& s) { return s.lines() == expected; }))
      << session->output();
}

TEST_F(TerminalPromptTest, TabCompletesThroughTheCallback) {
  auto session = start();
  // One candidate: completed, with a blank after it.
  EXPECT_TRUE(enter(*session, "fullc\t", "fullcompile "));
  // A setter is completed up to its "=", without the blank.
  EXPECT_TRUE(enter(*session, "cu\t", "custom="));
  // Several: as far as they agree; a second Tab lists them.
  ASSERT_TRUE(type(*session, "fil\t"));
  ASSERT_TRUE(showsPromptWith(*session, "filter="));
  session->send("\t\t");
  ASSERT_TRUE(session->waitForScreen([](const Screen& s) {
    return hasLine(s, "filter=     filter=raw  filter=err") && s.cursorLine() == "kiln@>filter=";
  })) << session->output();
  EXPECT_TRUE(finish(*session, "raw", "filter=raw"));
  // Nothing fits: nothing changes.
  EXPECT_TRUE(enter(*session, "xyz\t", "xyz"));
}

TEST_F(TerminalPromptTest, OutputOfAnotherThreadGoesAboveThePromptAndTheTypedTextStays) {
  auto session = start();
  session->send("hal");
  ASSERT_TRUE(showsPromptWith(*session, "hal"));
  writeOutput("line one\nline two\n");
  ASSERT_TRUE(session->waitForScreen([](const Screen& s) {
    const std::vector<std::string> expected = {"line one", "line two", "kiln@>hal"};
    return s.lines() == expected && s.cursorColumn() == 9;
  })) << session->output();
  // The line is edited on where it was left.
  EXPECT_TRUE(finish(*session, "f", "half"));
}

TEST_F(TerminalPromptTest, ThePromptIsNeverGluedToOutput) {
  struct Case {
    const char* name;
    const char* output;
    std::vector<std::string> screen;
  };
  const Case cases[] = {
      {"a line end", "whole\n", {"whole", "kiln@>ab"}},
      {"no line end", "nonl:partial\n", {"partial", "kiln@>ab"}},
      {"shared, no line end", "shared:child\n", {"child", "kiln@>ab"}},
      {"shared, with a line end", "shared:child\\n\n", {"child", "kiln@>ab"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = start();
    session->send("ab");
    ASSERT_TRUE(showsPromptWith(*session, "ab"));
    writeOutput(c.output);
    EXPECT_TRUE(session->waitForScreen([&](const Screen& s) { return s.lines() == c.screen; }))
        << session->output();
  }
}

TEST_F(TerminalPromptTest, ThePromptIsDarkCyanAndTypedTextInTheNormalColour) {
  auto session = start();
  session->send("typed");
  ASSERT_TRUE(showsPromptWith(*session, "typed"));
  writeOutput("above\n");
  ASSERT_TRUE(session->waitForScreen([](const Screen& s) { return s.cursorLine() == "kiln@>typed" && hasLine(s, "above"); }));
  // After the redraw too.
  const Screen screen = session->screen();
  const auto row = static_cast<std::size_t>(lastLineIndex(screen, "kiln@>typed"));
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(screen.colourAt(row, i), 36) << i;
  for (std::size_t i = 6; i < 11; ++i) EXPECT_EQ(screen.colourAt(row, i), 0) << i;
  EXPECT_EQ(screen.currentColour(), 0);
}

TEST_F(TerminalPromptTest, APromptOutsideAsciiIsColouredToItsEnd) {
  auto session = start({}, {}, "k\u00e9\u2192");
  session->send("ab");
  ASSERT_TRUE(session->waitForScreen([](const Screen& s) { return s.cursorLine() == "k\u00e9\u2192ab"; }))
      << session->output();
  const Screen screen = session->screen();
  const auto row = static_cast<std::size_t>(lastLineIndex(screen, "k\u00e9\u2192ab"));
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(screen.colourAt(row, i), 36) << i;
  for (std::size_t i = 3; i < 5; ++i) EXPECT_EQ(screen.colourAt(row, i), 0) << i;
}

TEST_F(TerminalPromptTest, NoColourWithNoColorSet) {
  auto session = start({{"NO_COLOR", "1"}});
  session->send("typed");
  ASSERT_TRUE(showsPromptWith(*session, "typed"));
  EXPECT_EQ(session->output().find("\x1b[3"), std::string::npos) << session->output();
}

TEST_F(TerminalPromptTest, EveryWayOutPutsTheTerminalBack) {
  struct Case {
    const char* name;
    const char* keys;
    int signal;
    int status;
  };
  const Case cases[] = {
      {"quit", "\x15q\r", 0, 0},
      {"Ctrl+D", "\x15\x04", 0, 0},
      {"Ctrl+C", "\x03", 0, 128 + SIGINT},
      {"SIGTERM", "", SIGTERM, 128 + SIGTERM},
      {"SIGHUP", "", SIGHUP, 128 + SIGHUP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = start();
    // While a line is edited the terminal is raw ...
    session->send("x");
    ASSERT_TRUE(showsPromptWith(*session, "x"));
    EXPECT_EQ(session->mode().c_lflag & (ICANON | ECHO), 0u);
    if (c.signal != 0) session->signal(c.signal);
    session->send(c.keys);
    EXPECT_EQ(session->wait(), c.status);
    // ... and afterwards in its own mode again, in the normal colour, with
    // the cursor on a line of its own.
    const termios after = session->mode();
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(ICANON | ECHO | ISIG));
    EXPECT_EQ(after.c_iflag & ICRNL, tcflag_t(ICRNL));
    // What the program wrote last may still be on its way through the
    // terminal when its end is seen.
    EXPECT_TRUE(session->waitForScreen(
        [](const Screen& s) { return s.currentColour() == 0 && s.cursorColumn() == 0; }))
        << session->output();
  }
}

TEST_F(TerminalPromptTest, ASignalWhileAnotherThreadWritesInColourLeavesTheNormalColour) {
  struct Case {
    const char* name;
    int signal;
  };
  const Case cases[] = {{"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGINT", SIGINT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = start();
    session->send("x");
    ASSERT_TRUE(showsPromptWith(*session, "x"));
    // The writer keeps the console, in red, while the signal comes.
    writeOutput("hold:red text\n");
    ASSERT_TRUE(session->waitForScreen([](const Screen& s) { return s.cursorLine() == "red text"; }));
    ASSERT_NE(session->screen().currentColour(), 0);
    session->signal(c.signal);
    EXPECT_EQ(session->wait(), 128 + c.signal);
    EXPECT_TRUE(session->waitForScreen(
        [](const Screen& s) { return s.currentColour() == 0 && s.cursorColumn() == 0; }))
        << session->output();
    EXPECT_NE(session->mode().c_lflag & ICANON, 0u);
  }
}

}  // namespace
