// Viewers, editor, folder, run and spawn on POSIX, with stand-ins of the
// project's own for the viewer, the desktop's opener and the terminal.

#include "console/viewers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "console/runner.h"
#include "control/settings.h"
#include "platform/system.h"
#include "testsupport/support.h"
#include "texjobs/build.h"

using testing_support::readFile;
using testing_support::stripEscapes;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

using testing_support::eventually;

// GoogleTest redirects the file descriptor, not just std::cout, so the output of child processes
// is caught as well. Colour escapes are removed to let the tests compare plain text.
std::string captured(const std::function<void()>& body) {
  testing::internal::CaptureStdout();
  body();
  return stripEscapes(testing::internal::GetCapturedStdout());
}

int countLines(const std::string& text, const std::string& line) {
  int n = 0;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (l == line) ++n;
  return n;
}

// A program that records its working directory and arguments, one per
// line, in the file RECORD.
void writeRecorder(const std::string& path, const std::string& record) {
  // The record is written under a temporary name and then renamed, so a test that polls for it
  // never reads half of it.
  writeFile(path, "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"$a\"; done; } > \"" + record +
                      ".tmp\"\nmv \"" + record + ".tmp\" \"" + record + "\"\n");
  ::chmod(path.c_str(), 0755);
}

const char* kGoodDocument =
    "\\documentclass{article}\n\\begin{document}\nText.\n\\end{document}\n";

class ViewersPosixTest : public ::testing::Test {
protected:
  void SetUp() override {
    savedCwd_ = platform::currentDirectory();
    savedPath_ = platform::getEnvironmentVariable("PATH").value_or("");
    ASSERT_TRUE(platform::setCurrentDirectory(dir_.path()));
    // Asked of the system after the change instead of taken from dir_: the tests compare it with
    // what pwd prints, and a temporary path may lead through a symbolic link.
    docDir_ = platform::currentDirectory() + "/";
    writeFile(dir_.file("doc.tex"), kGoodDocument);
    s_.documentLoaded = true;
    s_.documentDirectory = docDir_;
    s_.documentName = "doc";
    s_.documentPath = docDir_ + "doc.tex";
    s_.auxDirectory = "TeXAux";
    s_.ini = "latex";
    s_.preambleKind = PreambleKind::None;
    s_.autoDependencies = false;
    s_.afterJob = AfterJob::Rest;
    s_.gsviewPath = testing_support::testProgram("viewer");
    s_.useGsview = true;
  }
  void TearDown() override {
    // The check matters: kill() with process id 0 would signal the test's own process group.
    if (viewerPid_ > 0) ::kill(viewerPid_, SIGTERM);
    ::setenv("PATH", savedPath_.c_str(), 1);
    platform::setCurrentDirectory(savedCwd_);
  }

  int build() {
    // The build gets the fixture's own gsview_, so a successful one refreshes the viewer that the
    // test started with viewPdf.
    std::atomic<bool> formatBuildRunning{false};
    return runBuildJob(BuildContext{runControl_, formatBuildRunning, gsview_}, BuildJob::Compile,
                       s_);
  }

  // Puts a recording stand-in for the desktop's opener first on PATH.
  std::string fakeOpener() {
    // The directory goes in front of the old PATH, not in its place, because the recorder script
    // still needs mv. The result is the path of the record, which holds the working directory and
    // then the arguments.
    const std::string bin = dir_.file("bin");
    writeRecorder(bin + "/xdg-open", dir_.file("opened"));
    ::setenv("PATH", (bin + ":" + savedPath_).c_str(), 1);
    return dir_.file("opened");
  }

  std::string viewerLog() const { return readFile(dir_.file("doc.pdf.viewer-log")); }

  void waitForViewer() {
    // The log begins with "ready " and the viewer's process id, so "ready 4711" gives 4711 from
    // offset 6. Waiting for it matters because a refresh is a SIGHUP, which by default ends a
    // process that has not yet set up a handler.
    ASSERT_TRUE(eventually([&] { return viewerLog().rfind("ready ", 0) == 0; }));
    viewerPid_ = std::atoi(viewerLog().c_str() + 6);
  }

  TempDir dir_;
  std::string docDir_;
  Settings s_;
  Gsview gsview_;
  RunControl runControl_;
  std::string savedCwd_;
  std::string savedPath_;
  pid_t viewerPid_ = 0;
};

TEST_F(ViewersPosixTest, EachSuccessfulBuildRefreshesTheStartedViewerOnce) {
  // None of the operations is expected to return -2, so a result that was never assigned shows up
  // in the comparison.
  int result = -2;
  EXPECT_EQ("", captured([&] { result = viewPdf(s_, gsview_); }));
  EXPECT_EQ(0, result);
  waitForViewer();
  // The viewer stays our child, in a session of its own, so that the
  // refresh can only ever reach it.
  EXPECT_EQ(viewerPid_, ::getsid(viewerPid_));
  int status = 0;
  // With WNOHANG, 0 means a child that is still running. An ended child would give its process id,
  // and a process that is not our child -1.
  EXPECT_EQ(0, ::waitpid(viewerPid_, &status, WNOHANG));

  captured([&] { build(); });
  ASSERT_TRUE(eventually([&] { return countLines(viewerLog(), "refresh") == 1; })) << viewerLog();

  // A failing build tells the viewer nothing.
  writeFile(dir_.file("doc.tex"), "\\documentclass{article}\n\\begin{document}\n\\nosuchmacro\n");
  captured([&] { build(); });

  writeFile(dir_.file("doc.tex"), kGoodDocument);
  captured([&] { build(); });
  // Waits for at least two, then checks for exactly two: one from the first build, none from the
  // failing one, one from this. A refresh by the failing build would make it three.
  ASSERT_TRUE(eventually([&] { return countLines(viewerLog(), "refresh") >= 2; })) << viewerLog();
  EXPECT_EQ(2, countLines(viewerLog(), "refresh")) << viewerLog();
}

TEST_F(ViewersPosixTest, ViewerAtAStalePathIsReportedWithItsCommandLine) {
  // The directory "no" does not exist, so the start fails with 2, ENOENT. viewPs returns -1 all
  // the same; the system's code appears only in the message.
  s_.gsviewPath = docDir_ + "no/gv";
  int result = -2;
  EXPECT_EQ("CreateProcess failed (2) : \"" + docDir_ + "no/gv\" doc.ps.\n",
            captured([&] { result = viewPs(s_, gsview_); }));
  EXPECT_EQ(-1, result);
}

TEST_F(ViewersPosixTest, DesktopGetsTheFileTheEditorAndTheFolder) {
  const std::string record = fakeOpener();
  writeFile(dir_.file("doc.dvi"), "dvi");
  writeFile(dir_.file("doc.pdf"), "pdf");
  s_.useGsview = false;
  // The first case reaches the DVI branch of viewOutput because the fixture leaves outputExtension
  // unset. An empty directory in the last case means that the opener runs in the current one.
  struct Case {
    const char* name;
    std::function<int()> operation;
    std::string message;
    std::string opened;
    std::string directory;
  } cases[] = {
      {"view (dvi)", [&] { return viewOutput(s_, gsview_); }, "-- view doc.dvi ...\n",
       docDir_ + "doc.dvi", docDir_},
      {"viewpdf", [&] { return viewPdf(s_, gsview_); }, "-- view doc.pdf ...\n",
       docDir_ + "doc.pdf", docDir_},
      {"edit", [&] { return editDocument(s_); }, "-- editing doc.tex...\n", docDir_ + "doc.tex",
       docDir_},
      {"explorer", [&] { return exploreDocumentDirectory(s_); },
       "-- open directory " + docDir_ + " ...\n", docDir_, ""},
  };
  for (const auto& c : cases) {
    ::unlink(record.c_str());
    int result = -2;
    EXPECT_EQ(c.message, captured([&] { result = c.operation(); })) << c.name;
    EXPECT_EQ(0, result) << c.name;
    // The opener may still be running when the operation returns, so the record is polled for. The
    // old one was deleted above, so it cannot stand in for this case's.
    ASSERT_TRUE(eventually([&] { return !readFile(record).empty(); })) << c.name;
    std::string dir = c.directory.empty() ? platform::currentDirectory() : c.directory;
    // pwd prints no trailing slash, so "/tmp/x/" has to become "/tmp/x"; a lone "/" stays as it
    // is.
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    EXPECT_EQ(dir + "\n" + c.opened + "\n", readFile(record)) << c.name;
  }
}

// doc.ps is never written. The message still appears, since it is printed before the file is
// handed over, and ENOENT comes back as the result.
TEST_F(ViewersPosixTest, OutputThatIsNotThereIsAFailureCode) {
  fakeOpener();
  s_.useGsview = false;
  int result = -2;
  EXPECT_EQ("-- view doc.ps ...\n", captured([&] { result = viewPs(s_, gsview_); }));
  EXPECT_EQ(ENOENT, result);
}

TEST_F(ViewersPosixTest, RunPassesQuotedWordsWithoutAShell) {
  int result = -2;
  const std::string out = captured([&] {
    // The quotes keep "a b" one word, and $HOME stays as typed because no shell expands it. printf
    // applies its format once to each argument, which gives [a b] and then [$HOME].
    result = runShellCommand(runControl_, "printf \"[%s]\" \"a b\" $HOME ");
  });
  EXPECT_EQ(0, result);
  EXPECT_EQ(" Running shell command 'printf \"[%s]\" \"a b\" $HOME '\n[a b][$HOME]", out);
}

TEST_F(ViewersPosixTest, SpawnStartsThisProgramInANewTerminal) {
  const std::string terminal = dir_.file("terminal");
  const std::string record = dir_.file("spawned");
  writeRecorder(terminal, record);
  ::setenv("TERMINAL", terminal.c_str(), 1);
  // The first word, "s", is the command itself and must not reach the new instance.
  EXPECT_EQ("", captured([&] { EXPECT_TRUE(spawnInstance({"s", "other.tex", "-filter=err"}, s_)); }));
  ::unsetenv("TERMINAL");
  ASSERT_TRUE(eventually([&] { return !readFile(record).empty(); }));
  std::string cwd = docDir_;
  cwd.pop_back();
  // The terminal gets -e and then the command line as separate words, with the quotes around the
  // program's path already taken off.
  EXPECT_EQ(cwd + "\n-e\n" + platform::executablePath() + "\n-ini=latex\nother.tex\n-filter=err\n",
            readFile(record));
}

TEST_F(ViewersPosixTest, SpawnWithoutAnyTerminalIsReported) {
  ::setenv("TERMINAL", (docDir_ + "no-terminal").c_str(), 1);
  ::setenv("PATH", docDir_.c_str(), 1);
  // Starts as true so that the false checked below can only come from spawnInstance. TERMINAL
  // names a missing file and PATH holds only the document directory, so the xterm named in the
  // message cannot be found either.
  bool started = true;
  const std::string out = captured([&] { started = spawnInstance({"spawn"}, s_); });
  ::unsetenv("TERMINAL");
  EXPECT_FALSE(started);
  EXPECT_EQ("CreateProcess failed (2) : xterm -e \"" + platform::executablePath() +
                "\" -ini=latex.\n",
            out);
}

}  // namespace

namespace {

// The prompt's commands reach these operations in the real program.
TEST(ViewersProgramTest, WithoutDocumentEveryOperationSaysSoAndRunStillWorks) {
  TempDir dir;
  testing_support::ProgramSession::Options options;
  options.workingDirectory = dir.path();
  // This variable commonly forces colours even when the output is no terminal, and the texts
  // expected below contain no escapes.
  options.unsetEnvironment = {"CLICOLOR_FORCE"};
  testing_support::ProgramSession program(PK_BINARY, {}, options);
  ASSERT_TRUE(program.waitForOutput("kiln>"));

  const char* commands[] = {"view", "vi", "vs", "vf", "e", "x", "b", "mi", "d", "dvipspdf",
                            "dvipng", "p", "cu", "c", "f"};
  for (const char* command : commands) {
    // Only output after the mark counts. Without it, the message and prompt of an earlier command
    // would satisfy the waits for this one.
    const std::size_t mark = program.mark();
    program.send(std::string(command) + "\n");
    EXPECT_TRUE(program.waitForOutput("You first need to load a .tex file!\n",
                                      std::chrono::seconds(60), mark))
        << command;
    ASSERT_TRUE(program.waitForOutput("kiln>", std::chrono::seconds(60), mark)) << command;
  }

  std::size_t mark = program.mark();
  // The command line arrives here without its quotes and with a blank after each word, as the
  // message shows. "a b" is therefore two words, and printf prints <a><b><c> with the next prompt
  // right behind, as it ends no line.
  program.send("run printf \"<%s>\" \"a b\" c\n");
  EXPECT_TRUE(program.waitForOutput(" Running shell command 'printf <%s> a b c '\n<a><b><c>kiln>",
                                    std::chrono::seconds(60), mark))
      << program.outputSince(mark);

  mark = program.mark();
  // A program that cannot be started is reported with code 2, and the session goes on to take the
  // next command.
  program.send("run pk-no-such-program now\n");
  EXPECT_TRUE(program.waitForOutput(" Running shell command 'pk-no-such-program now '\n"
                                    "CreateProcess failed (2) : pk-no-such-program now .\n",
                                    std::chrono::seconds(60), mark))
      << program.outputSince(mark);

  program.send("q\n");
  EXPECT_NE(-1, program.wait());  // ended; the code is that of the missing load
}

}  // namespace
