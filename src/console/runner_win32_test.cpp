// What the runner promises on Windows beyond the common behaviour: an
// abort ends the child's whole tree (its job), a bare program name is
// never taken from the current directory, and added environment variables
// replace inherited ones whatever the case of their names.

#include "console/runner.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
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

// True when the process has ended (or is gone), waiting generously.
bool waitUntilDead(long pid) {
  // A process id that can no longer be opened counts as ended. SYNCHRONIZE is the right that the
  // wait below needs.
  HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                         static_cast<DWORD>(pid));
  if (!h) return true;
  // If the process is still running after 30 seconds this gives WAIT_TIMEOUT, and the function
  // returns false.
  DWORD r = WaitForSingleObject(h, 30000);
  CloseHandle(h);
  return r == WAIT_OBJECT_0;
}

class RunnerWin32Test : public ::testing::Test {
protected:
  RunControl control;
};

TEST_F(RunnerWin32Test, AbortEndsTheChildsWholeTree) {
  // Both rounds use the same control, so the second also shows that a run works after an earlier
  // one was aborted.
  for (FilterMode mode : {FilterMode::Highlight, FilterMode::Raw}) {
    TempDir dir;
    const std::string childPid = dir.file("child.pid");
    const std::string grandchildPid = dir.file("grandchild.pid");
    // run() blocks this thread, so the abort has to come from another. It waits for both pid
    // files, because an abort before the grandchild exists would prove nothing about the tree.
    std::thread aborter([&] {
      if (waitForFile(childPid) && waitForFile(grandchildPid)) control.abort();
    });
    int result;
    {
      CapturedConsole console;
      result = control.run(childCommand(platform::quoteCommandLineWord("--spawn-child=" + grandchildPid) +
                                        " " + platform::quoteCommandLineWord("--pid-file=" + childPid) +
                                        " --sleep-ms=120000"),
                           nullptr, mode);
    }
    // The thread holds references to the two paths, so it must end before they go out of scope,
    // and before an ASSERT can leave the test.
    aborter.join();
    EXPECT_EQ(result, -1);
    // Without the file readPid would give 0, which OpenProcess refuses, and waitUntilDead would
    // take that for a dead grandchild.
    ASSERT_TRUE(waitForFile(grandchildPid));
    EXPECT_TRUE(waitUntilDead(readPid(childPid)));
    EXPECT_TRUE(waitUntilDead(readPid(grandchildPid))) << "grandchild left running";
  }
}

// Plants one copy of the test child in the current directory and one in a directory that a test
// may put on PATH. Their different names tell which place a search looked in.
class RunnerSearchTest : public RunnerWin32Test {
protected:
  void SetUp() override {
    oldCwd_ = std::filesystem::current_path();
    wchar_t buffer[32767];
    DWORD n = GetEnvironmentVariableW(L"PATH", buffer, 32767);
    oldPath_.assign(buffer, n);
    std::filesystem::copy_file(testing_support::testProgram("testchild"),
                               docDir_.file("pk_planted_h4.exe"));
    std::filesystem::copy_file(testing_support::testProgram("testchild"),
                               binDir_.file("pk_installed_h4.exe"));
    std::filesystem::current_path(docDir_.path());
  }
  // Runs before the TempDir members are destroyed; Windows does not remove a directory that is
  // still a process's current one.
  void TearDown() override {
    std::filesystem::current_path(oldCwd_);
    SetEnvironmentVariableW(L"PATH", oldPath_.c_str());
  }
  TempDir docDir_, binDir_;
  std::filesystem::path oldCwd_;
  std::wstring oldPath_;
};

TEST_F(RunnerSearchTest, BareNameIsNeverTakenFromTheCurrentDirectory) {
  // The second value puts "." first on PATH, which would also lead to the planted copy. An exit
  // code of 9 would mean that it ran; 2 is the system's "file not found".
  for (std::wstring path : {oldPath_, L".;" + oldPath_}) {
    SetEnvironmentVariableW(L"PATH", path.c_str());
    CapturedConsole console;
    EXPECT_EQ(control.run("pk_planted_h4 --exit=9", nullptr, FilterMode::Highlight), 2);
    EXPECT_EQ(testing_support::stripEscapes(console.out()),
              "CreateProcess failed (2) : pk_planted_h4 --exit=9.\n");
  }
}

TEST_F(RunnerSearchTest, BareNameIsFoundOnAbsolutePathEntries) {
  std::wstring bin = std::filesystem::path(binDir_.path()).make_preferred().wstring();
  SetEnvironmentVariableW(L"PATH", (bin + L";" + oldPath_).c_str());
  CapturedConsole console;
  EXPECT_EQ(control.run("pk_installed_h4 --text=found\\n --exit=6", nullptr, FilterMode::Highlight), 6);
  EXPECT_EQ(console.out(), "  found\n");
}

TEST_F(RunnerWin32Test, AddedVariablesReplaceInheritedOnesWhateverTheirCase) {
  SetEnvironmentVariableW(L"PK_H4_CASE", L"old");
  CapturedConsole console;
  EXPECT_EQ(control.run(childCommand("--print-env=PK_H4_CASE"), nullptr, FilterMode::Highlight,
                        {{"pk_h4_case", "new"}}),
            0);
  // Removed from this process's environment once the child has run, so that later tests do not
  // inherit it.
  SetEnvironmentVariableW(L"PK_H4_CASE", nullptr);
  EXPECT_EQ(console.out(), "  PK_H4_CASE=new\n");
}

}  // namespace
