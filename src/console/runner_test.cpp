// The runner with real child processes (the project's own test child), on
// both backends: exit codes, start failures, aborts, big outputs, the
// console lock, the environment, arguments and the working directory.

#include "console/runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "console/colours.h"
#include "console/runner_test_helpers.h"
#include "platform/cmdsplit.h"
#include "testsupport/support.h"

namespace {

using runner_test::CapturedConsole;
using runner_test::childCommand;
using runner_test::waitForFile;
using testing_support::TempDir;

class RunnerTest : public ::testing::Test {
protected:
  RunControl control;
};

struct ExitCase {
  FilterMode mode;
  int code;
};

TEST_F(RunnerTest, ChildExitCodesComeBackInEveryMode) {
  const ExitCase cases[] = {{FilterMode::Raw, 0},       {FilterMode::Raw, 3},
                            {FilterMode::Highlight, 0}, {FilterMode::Highlight, 3},
                            {FilterMode::Err, 3},       {FilterMode::ErrWarn, 0}};
  for (const auto& c : cases) {
    CapturedConsole console;
    int result = control.run(childCommand("--exit=" + std::to_string(c.code)), nullptr, c.mode);
    EXPECT_EQ(result, c.code) << "mode " << static_cast<int>(c.mode);
    EXPECT_FALSE(control.running());
    EXPECT_EQ(console.err(), "");
  }
}

// A crash is told apart from an exit code: named in red after the child's
// output, with a nonzero result, in every mode.
TEST_F(RunnerTest, ChildEndedBySignalIsReportedInRedByName) {
#ifdef _WIN32
  const std::string named = "died from exception 0xC0000005 (access violation).\n";
#else
  const std::string named = "died from signal SIGSEGV (segmentation fault).\n";
#endif
  for (FilterMode mode : {FilterMode::Raw, FilterMode::Highlight}) {
    SCOPED_TRACE(static_cast<int>(mode));
    CapturedConsole console;
    unsigned long signal = 12345;
    const std::string line = childCommand("--text=last\\nwords\\n --crash");
    const int result = control.run(line, nullptr, mode, {}, &signal);
    EXPECT_NE(result, 0);
    EXPECT_NE(result, -1);
    EXPECT_NE(signal, 0u);
    EXPECT_TRUE(platform::isCrashSignal(signal));
    const std::string out = console.out();
    const std::size_t report = out.find(named);
    ASSERT_NE(report, std::string::npos) << out;
    // After everything the child wrote.
    if (mode != FilterMode::Raw) EXPECT_LT(out.find("words"), report);
    // The program is named as the command line names it.
    EXPECT_NE(testing_support::stripEscapes(out).find(
                  platform::splitCommandLine(line).front() + " " + named),
              std::string::npos)
        << out;
  }
  // A child that ends by itself, even with 139, is no crash.
  CapturedConsole console;
  unsigned long signal = 12345;
  EXPECT_EQ(control.run(childCommand("--exit=139"), nullptr, FilterMode::Highlight, {}, &signal), 139);
  EXPECT_EQ(signal, 0u);
  EXPECT_EQ(console.out().find("died from"), std::string::npos);
}

TEST_F(RunnerTest, MissingProgramReportsCodeTwoRaw) {
  CapturedConsole console;
  const std::string line = "pk_no_such_program_h4 --flag \"two words\"";
  EXPECT_EQ(control.run(line, nullptr, FilterMode::Raw), 2);
  EXPECT_EQ(testing_support::stripEscapes(console.out()),
            "CreateProcess failed (2) : " + line + ".\n");
  EXPECT_EQ(console.err(), "");
  EXPECT_FALSE(control.running());
}

TEST_F(RunnerTest, MissingProgramReportsBothMessagesPiped) {
  CapturedConsole console;
  const std::string line = "pk_no_such_program_h4 x";
  EXPECT_EQ(control.run(line, nullptr, FilterMode::Highlight), 2);
  EXPECT_EQ(console.err(), "[CONSOLE REDIRECTION] Redirect console error: 2\r\n");
  EXPECT_EQ(testing_support::stripEscapes(console.out()),
            "CreateProcess failed (2) : " + line + ".\n");
}

// The abort arrives from another thread once the child is certainly
// running (its pid file exists); the next run under the same record must
// not be aborted by the same signal.
void abortRunAndRunAgain(RunControl& control, FilterMode mode,
                         const std::string& waitArgument) {
  TempDir dir;
  const std::string pidFile = dir.file("child.pid");
  std::thread aborter([&] {
    if (waitForFile(pidFile)) control.abort();
  });
  int result;
  {
    CapturedConsole console;
    result = control.run(
        childCommand(platform::quoteCommandLineWord("--pid-file=" + pidFile) + " " + waitArgument +
                     " --exit=5"),
        nullptr, mode);
  }
  aborter.join();
  EXPECT_EQ(result, -1);
  EXPECT_FALSE(control.running());
  EXPECT_FALSE(control.abortPending()) << "the abort must be used up by the run it ended";
  CapturedConsole console;
  EXPECT_EQ(control.run(childCommand("--exit=4"), nullptr, mode), 4);
}

TEST_F(RunnerTest, AbortEndsPipedChildAndDoesNotCarryOver) {
  abortRunAndRunAgain(control, FilterMode::Highlight, "--sleep-ms=120000");
}

TEST_F(RunnerTest, AbortEndsRawChildAndDoesNotCarryOver) {
  abortRunAndRunAgain(control, FilterMode::Raw, "--sleep-ms=120000");
}

TEST_F(RunnerTest, PipedChildGetsNoInputAndWaitsUntilAborted) {
  abortRunAndRunAgain(control, FilterMode::Highlight, "--read-stdin");
}

TEST_F(RunnerTest, RunningIsSetWhileTheChildRuns) {
  TempDir dir;
  const std::string pidFile = dir.file("child.pid");
  std::atomic<bool> sawRunning{false};
  std::thread watcher([&] {
    if (waitForFile(pidFile)) {
      sawRunning = control.running();
      control.abort();
    }
  });
  CapturedConsole console;
  control.run(childCommand(platform::quoteCommandLineWord("--pid-file=" + pidFile) +
                           " --sleep-ms=120000"),
              nullptr, FilterMode::Err);
  watcher.join();
  EXPECT_TRUE(sawRunning);
  EXPECT_FALSE(control.running());
}

// Lines of the test child's --bytes output, as the highlight filter shows
// them (no colour codes reach a captured stream).
std::string expectedBytesOutput(long long bytes) {
  std::string out;
  for (long long line = 0; (line + 1) * 64 <= bytes; ++line) {
    char head[32];
    std::snprintf(head, sizeof head, "L%06lld ", line);
    std::string text = head;
    text.append(63 - text.size(), 'x');
    out += "  " + text + "\n";
  }
  return out;
}

TEST_F(RunnerTest, LargeOutputArrivesInChunksWithLinesIntact) {
  // 100000 bytes in one write: many 4023-byte chunks, and a last line
  // without a line feed that is never shown.
  for (long long bytes : {4023LL, 4024LL, 100000LL}) {
    CapturedConsole console;
    EXPECT_EQ(control.run(childCommand("--bytes=" + std::to_string(bytes)), nullptr,
                          FilterMode::Highlight),
              0);
    EXPECT_EQ(testing_support::stripEscapes(console.out()), expectedBytesOutput(bytes))
        << bytes << " bytes";
  }
}

TEST_F(RunnerTest, LastLineWithoutLineFeedIsNotShown) {
  CapturedConsole console;
  EXPECT_EQ(control.run(childCommand("--bytes=6400 --no-final-newline"), nullptr,
                        FilterMode::Highlight),
            0);
  std::string expected = expectedBytesOutput(6400 - 64);
  EXPECT_EQ(testing_support::stripEscapes(console.out()), expected);
}

TEST_F(RunnerTest, StderrGoesThroughTheSameFilter) {
  CapturedConsole console;
  EXPECT_EQ(control.run(childCommand("--text=plain\\n --stderr-text=\"! Bad thing.\\nl.3 x\\n\""),
                        nullptr, FilterMode::Err),
            0);
  EXPECT_EQ(testing_support::stripEscapes(console.out()), "  ! Bad thing.\n  l.3 x\n");
  EXPECT_EQ(console.err(), "");
}

TEST_F(RunnerTest, FilterModeSelectsTheLines) {
  const std::string text =
      "--text=\"This is pdfTeX\\nLaTeX Warning: Label x undefined.\\n! Undefined control "
      "sequence.\\nl.7 \\\\foo\\nOutput written\\n\"";
  struct Case {
    FilterMode mode;
    std::string expected;
  } cases[] = {
      {FilterMode::Highlight,
       "  This is pdfTeX\n  LaTeX Warning: Label x undefined.\n  ! Undefined control sequence.\n"
       "  l.7 \\foo\n  Output written\n"},
      {FilterMode::Err, "  ! Undefined control sequence.\n  l.7 \\foo\n"},
      {FilterMode::Warn, "  LaTeX Warning: Label x undefined.\n"},
      {FilterMode::ErrWarn,
       "  LaTeX Warning: Label x undefined.\n  ! Undefined control sequence.\n  l.7 \\foo\n"},
  };
  for (const auto& c : cases) {
    CapturedConsole console;
    EXPECT_EQ(control.run(childCommand(text), nullptr, c.mode), 0);
    EXPECT_EQ(testing_support::stripEscapes(console.out()), c.expected)
        << "mode " << static_cast<int>(c.mode);
  }
}

TEST_F(RunnerTest, ArgumentsAreSplitByTheCommandLineRules) {
  CapturedConsole console;
  EXPECT_EQ(control.run(childCommand("--print-args \"two words\" say\\\"hi\\\" \"\" end"), nullptr,
                        FilterMode::Highlight),
            0);
  EXPECT_EQ(testing_support::stripEscapes(console.out()),
            "  [--print-args]\n  [two words]\n  [say\"hi\"]\n  []\n  [end]\n");
}

TEST_F(RunnerTest, EnvironmentAdditionsReachTheChild) {
  CapturedConsole console;
  EnvironmentAdditions env = {{"PK_H4_FIRST", "value one"}, {"PK_H4_SECOND", "2"}};
  EXPECT_EQ(control.run(childCommand("--print-env=PK_H4_FIRST --print-env=PK_H4_SECOND "
                                     "--print-env=PK_H4_NOT_SET"),
                        nullptr, FilterMode::Highlight, env),
            0);
  EXPECT_EQ(testing_support::stripEscapes(console.out()),
            "  PK_H4_FIRST=value one\n  PK_H4_SECOND=2\n  PK_H4_NOT_SET unset\n");
}

TEST_F(RunnerTest, ChildStartsInTheWorkingDirectory) {
  TempDir dir;
  CapturedConsole console;
  EXPECT_EQ(control.run(childCommand("--print-cwd"), &dir.path(), FilterMode::Highlight), 0);
  std::string out = testing_support::stripEscapes(console.out());
  std::string leaf = dir.path().substr(dir.path().find_last_of("/\\") + 1);
  EXPECT_NE(out.find(leaf), std::string::npos) << out;
}

// The console lock is held for the whole of a child's run: by the output
// reader when the output is piped, by the runner itself when it is raw. The
// child waits on a file until another thread has looked at the lock, so a
// message from that thread can only come after the child's last line.
TEST_F(RunnerTest, AChildsWholeRunHoldsTheConsoleLock) {
  for (FilterMode mode : {FilterMode::Highlight, FilterMode::Raw}) {
    const bool raw = mode == FilterMode::Raw;
    TempDir dir;
    const std::string pidFile = dir.file("child.pid");
    const std::string release = dir.file("release");
    testing_support::CaptureOutput console;
    std::atomic<int> lockWasFree{-1};
    std::thread other([&] {
      // Raw, the runner takes the lock before it starts the child; piped,
      // the reader holds it from before it passes on the first line.
      const bool underWay =
          raw ? waitForFile(pidFile) : testing_support::eventually([&] {
            return console.text().find("  first\n") != std::string::npos;
          });
      if (underWay) {
        const bool got = consoleLock().try_lock();
        if (got) consoleLock().unlock();
        lockWasFree = got ? 1 : 0;
      }
      testing_support::writeFile(release, "");
      ConsoleGuard guard(consoleLock());
      std::cout << "OTHER THREAD\n" << std::flush;
    });
    // A raw child writes to the real terminal, so it says nothing here.
    const std::string say = raw ? "" : "--text=first\\n ";
    const std::string last = raw ? "" : " --text=last\\n";
    EXPECT_EQ(control.run(childCommand(say + platform::quoteCommandLineWord("--pid-file=" + pidFile) +
                                       " " + platform::quoteCommandLineWord("--wait-for-file=" + release) +
                                       last),
                          nullptr, mode),
              0);
    other.join();
    EXPECT_EQ(lockWasFree, 0) << "mode " << static_cast<int>(mode);
    EXPECT_EQ(console.text(), raw ? "OTHER THREAD\n" : "  first\n  last\nOTHER THREAD\n");
  }
}

TEST_F(RunnerTest, RawRunMayBeNestedInTheCallersLock) {
  ConsoleGuard guard(consoleLock());
  CapturedConsole console;
  EXPECT_EQ(control.run(childCommand("--exit=0"), nullptr, FilterMode::Raw), 0);
  EXPECT_EQ(control.run(childCommand("--exit=7"), nullptr, FilterMode::Raw), 7);
}

TEST_F(RunnerTest, AnAbortWithoutAChildEndsTheNextRunUnlessWithdrawn) {
  CapturedConsole console;
  control.abort();
  EXPECT_TRUE(control.abortPending());
  EXPECT_EQ(control.run(childCommand("--sleep-ms=120000 --exit=5"), nullptr, FilterMode::Raw), -1);
  EXPECT_FALSE(control.abortPending());
  control.abort();
  control.clearAbort();
  EXPECT_EQ(control.run(childCommand("--exit=5"), nullptr, FilterMode::Raw), 5);
}

}  // namespace
