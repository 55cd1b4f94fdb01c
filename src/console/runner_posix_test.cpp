// What the runner promises on POSIX beyond the common behaviour: an abort
// ends the child's whole process group, children start with the default
// signal mask and no stray descriptors, and a bare program name is never
// taken from the current directory.

#include "console/runner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "console/runner_test_helpers.h"
#include "platform/cmdsplit.h"
#include "testsupport/support.h"

namespace {

using runner_test::CapturedConsole;
using runner_test::childCommand;
using runner_test::readPid;
using runner_test::waitForFile;
using testing_support::TempDir;

// Gone, or a zombie that nobody but its new parent will ever reap.
bool processIsDead(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' ||
         text[close + 2] == 'X';
}

class RunnerPosixTest : public ::testing::Test {
protected:
  RunControl control;
};

void expectAbortEndsTree(RunControl& control) {
  // A tree that goes at SIGTERM; one that ignores it throughout and needs
  // the SIGKILL after the grace; and one whose leader obeys SIGTERM while
  // the helper it started ignores it, so that the leader's end must not
  // make the group's SIGKILL look unneeded.
  for (const char* extra : {"", "--ignore-term ", "--grandchild-ignores-term "}) {
    TempDir dir;
    const std::string childPid = dir.file("child.pid");
    const std::string grandchildPid = dir.file("grandchild.pid");
    std::thread aborter([&] {
      if (waitForFile(childPid) && waitForFile(grandchildPid)) control.abort();
    });
    int result;
    {
      CapturedConsole console;
      result = control.run(
          childCommand(std::string(extra) +
                       platform::quoteCommandLineWord("--spawn-child=" + grandchildPid) + " " +
                       platform::quoteCommandLineWord("--pid-file=" + childPid) +
                       " --sleep-ms=120000"),
          nullptr, FilterMode::Highlight);
    }
    aborter.join();
    EXPECT_EQ(result, -1) << extra;
    ASSERT_TRUE(waitForFile(grandchildPid));
    // Once the run has returned, nothing of the tree may be left running.
    EXPECT_TRUE(processIsDead(readPid(childPid))) << extra;
    EXPECT_TRUE(processIsDead(readPid(grandchildPid))) << "grandchild left running " << extra;
  }
}

TEST_F(RunnerPosixTest, AbortEndsTheChildsWholeTree) { expectAbortEndsTree(control); }

TEST_F(RunnerPosixTest, WithoutPidfdChildrenAreAwaitedAndAbortedAlike) {
  platform::usePidfdForTesting(false);
  for (FilterMode mode : {FilterMode::Raw, FilterMode::Highlight}) {
    CapturedConsole console;
    EXPECT_EQ(control.run(childCommand("--text=x\\n --exit=3"), nullptr, mode), 3);
  }
  expectAbortEndsTree(control);
  platform::usePidfdForTesting(true);
}

TEST_F(RunnerPosixTest, ChildGetsDefaultSignalMaskAndDispositions) {
  // The program blocks its console signals in every thread and ignores
  // SIGPIPE; none of that may reach a child.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  struct sigaction ignore {}, oldPipe {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &oldPipe);
  std::string out;
  {
    CapturedConsole console;
    EXPECT_EQ(control.run(childCommand("--print-signals"), nullptr, FilterMode::Highlight), 0);
    out = console.out();
  }
  sigaction(SIGPIPE, &oldPipe, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  // Only the classic signals 1 to 31 are ours to judge: glibc keeps its
  // own real-time signals (32, 33), and a program started through
  // posix_spawn (GNU make does that) may pass them on ignored, beyond what
  // sigaction can reset.
  auto classic = [&](const std::string& field) -> unsigned long long {
    std::size_t at = out.find(field + ":\t");
    if (at == std::string::npos) return ~0ull;
    return std::stoull(out.substr(at + field.size() + 2, 16), nullptr, 16) & 0x7fffffffull;
  };
  EXPECT_EQ(classic("SigBlk"), 0u) << out;
  EXPECT_EQ(classic("SigIgn"), 0u) << out;
}

TEST_F(RunnerPosixTest, ExitCodeSurvivesAnIgnoredChildSignal) {
  // A program started with SIGCHLD ignored would have its children reaped
  // by the kernel, and their exit codes lost.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGCHLD, &ignore, &old);
  CapturedConsole console;
  EXPECT_EQ(control.run(childCommand("--exit=3"), nullptr, FilterMode::Highlight), 3);
  sigaction(SIGCHLD, &old, nullptr);
}

TEST_F(RunnerPosixTest, ChildInheritsOnlyItsStandardDescriptors) {
  int stray = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(stray, 3);
  for (FilterMode mode : {FilterMode::Highlight, FilterMode::Raw}) {
    CapturedConsole console;
    // In raw mode the child writes to the real stdout; only the exit code
    // and the piped run's listing are checked.
    EXPECT_EQ(control.run(childCommand("--print-fds"), nullptr, mode), 0);
    if (mode != FilterMode::Raw) {
      EXPECT_EQ(console.out(), "  fds=0,1,2\n");
    }
  }
  ::close(stray);
}

class RunnerPathTest : public RunnerPosixTest {
protected:
  void SetUp() override {
    oldCwd_ = std::filesystem::current_path();
    const char* path = std::getenv("PATH");
    oldPath_ = path ? path : "";
    // A program in the document's directory, which is the current one.
    testing_support::writeFile(docDir_.file("pk_planted_h4"), "#!/bin/sh\necho planted\n");
    ::chmod(docDir_.file("pk_planted_h4").c_str(), 0755);
    testing_support::writeFile(binDir_.file("pk_installed_h4"), "#!/bin/sh\necho installed\nexit 6\n");
    ::chmod(binDir_.file("pk_installed_h4").c_str(), 0755);
    testing_support::writeFile(binDir_.file("pk_notexec_h4"), "#!/bin/sh\nexit 0\n");
    ::chmod(binDir_.file("pk_notexec_h4").c_str(), 0644);
    std::filesystem::current_path(docDir_.path());
  }
  void TearDown() override {
    std::filesystem::current_path(oldCwd_);
    ::setenv("PATH", oldPath_.c_str(), 1);
  }
  TempDir docDir_, binDir_;
  std::filesystem::path oldCwd_;
  std::string oldPath_;
};

TEST_F(RunnerPathTest, BareNameIsNeverTakenFromTheCurrentDirectory) {
  // Empty and relative PATH entries would both mean the current directory.
  for (std::string path : {":" + oldPath_, ".:" + oldPath_, oldPath_ + ":", "pk_rel:" + oldPath_}) {
    ::setenv("PATH", path.c_str(), 1);
    CapturedConsole console;
    EXPECT_EQ(control.run("pk_planted_h4", nullptr, FilterMode::Highlight), 2) << path;
    EXPECT_EQ(console.out().find("  planted\n"), std::string::npos) << path;
  }
}

TEST_F(RunnerPathTest, BareNameIsFoundOnAbsolutePathEntries) {
  ::setenv("PATH", (binDir_.path() + ":" + oldPath_).c_str(), 1);
  CapturedConsole console;
  EXPECT_EQ(control.run("pk_installed_h4", nullptr, FilterMode::Highlight), 6);
  EXPECT_EQ(console.out(), "  installed\n");
}

TEST_F(RunnerPathTest, ProgramWithoutPermissionReportsItsError) {
  ::setenv("PATH", (binDir_.path() + ":" + oldPath_).c_str(), 1);
  for (const std::string& line : {std::string("pk_notexec_h4"), binDir_.file("pk_notexec_h4")}) {
    CapturedConsole console;
    EXPECT_EQ(control.run(line, nullptr, FilterMode::Raw), EACCES) << line;
    EXPECT_EQ(testing_support::stripEscapes(console.out()),
              "CreateProcess failed (" + std::to_string(EACCES) + ") : " + line + ".\n");
  }
}

TEST_F(RunnerPathTest, RelativeProgramPathMeansTheProgramsCurrentDirectory) {
  testing_support::writeFile(docDir_.file("tools/pk_local_h4"), "#!/bin/sh\necho local\n");
  ::chmod(docDir_.file("tools/pk_local_h4").c_str(), 0755);
  CapturedConsole console;
  EXPECT_EQ(control.run("tools/pk_local_h4", &binDir_.path(), FilterMode::Highlight), 0);
  EXPECT_EQ(console.out(), "  local\n");
}

TEST_F(RunnerPathTest, MissingWorkingDirectoryIsAStartFailure) {
  CapturedConsole console;
  const std::string missing = docDir_.file("no-such-dir");
  const std::string line = childCommand("--exit=0");
  EXPECT_EQ(control.run(line, &missing, FilterMode::Highlight), ENOENT);
  EXPECT_EQ(console.err(), "[CONSOLE REDIRECTION] Redirect console error: 2\r\n");
}

// Through the real program, with colour forced: the engine's lines come
// through the filter with their colours in front, and a program that
// cannot be started is reported in bright red.
TEST(RunnerThroughTheProgram, EngineOutputIsFilteredInColour) {
  TempDir dir;
  testing_support::writeFile(dir.file("doc.tex"),
                             "\\documentclass{article}\n\\begin{document}\nHello \\foo\n"
                             "\\end{document}\n");
  testing_support::ProgramSession::Options options;
  options.workingDirectory = dir.path();
  options.environment = {{"CLICOLOR_FORCE", "1"}};
  options.unsetEnvironment = {"NO_COLOR", "DISPLAY", "WAYLAND_DISPLAY"};
  testing_support::ProgramSession session(PK_BINARY, {"--watch=no", "--preamble=no", "doc.tex"},
                                          options);
  EXPECT_EQ(session.wait(), 4) << "without watching, the failed build is the exit code";
  const std::string out = session.output();
  EXPECT_NE(out.find("\x1b[91m  ! Undefined control sequence.\n\x1b[91m  l.3 Hello \\foo\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\x1b[39m  Output written on"), std::string::npos) << out;
}

TEST(RunnerThroughTheProgram, ProgramThatCannotStartIsReportedInRed) {
  TempDir dir;
  testing_support::ProgramSession::Options options;
  options.workingDirectory = dir.path();
  options.environment = {{"CLICOLOR_FORCE", "1"}};
  options.unsetEnvironment = {"NO_COLOR", "DISPLAY", "WAYLAND_DISPLAY"};
  testing_support::ProgramSession session(PK_BINARY, {}, options);
  ASSERT_TRUE(session.waitForOutput("kiln>"));
  session.send("run pk_no_such_program_h4 --x\n");
  // The prompt hands over its words each followed by a blank.
  const std::string expected =
      "\x1b[91mCreateProcess failed (2) : pk_no_such_program_h4 --x .\n\x1b[39m";
  EXPECT_TRUE(session.waitForOutput(expected, std::chrono::seconds(30))) << session.output();
  session.send("q\n");
  EXPECT_EQ(session.wait(), 255);
}

}  // namespace
