// The file-open dialog on POSIX, with a stand-in for zenity.

#include "platform/dialog.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/support.h"

namespace {

using testing_support::TempDir;
using testing_support::writeFile;

// The program's own pipes (descriptors above the standard three) that
// would pass to a program started now.
std::vector<int> inheritablePipes() {
  std::vector<int> found;
  for (int fd = 3; fd < 1024; ++fd) {
    char target[64] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    if (::readlink(link.c_str(), target, sizeof target - 1) <= 0) continue;
    if (std::string(target).rfind("pipe:", 0) != 0) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) found.push_back(fd);
  }
  return found;
}

class DialogPosix : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* name : {"PATH", "DISPLAY", "WAYLAND_DISPLAY"}) {
      const char* value = std::getenv(name);
      saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
    }
    ::setenv("DISPLAY", ":99", 1);
    ::unsetenv("WAYLAND_DISPLAY");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  TempDir dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(DialogPosix, ThePipeToTheDialogPassesToNoOtherProgram) {
  const std::string ready = dir_.file("ready");
  const std::string go = dir_.file("go");
  ASSERT_EQ(0, ::mkfifo(ready.c_str(), 0600));
  ASSERT_EQ(0, ::mkfifo(go.c_str(), 0600));
  // It says when it runs, then waits to be let go and names the file.
  writeFile(dir_.file("bin/zenity"), "#!/bin/sh\necho up > '" + ready + "'\nread x < '" + go +
                                         "'\necho '" + dir_.file("chosen.tex") + "'\n");
  ::chmod(dir_.file("bin/zenity").c_str(), 0755);
  ::setenv("PATH", (dir_.file("bin") + ":/usr/bin:/bin").c_str(), 1);

  // Whatever the test itself was given stays out of the count.
  const std::vector<int> before = inheritablePipes();
  std::optional<std::string> chosen;
  std::thread dialog([&] { chosen = platform::askForFileToOpen(nullptr); });
  {
    std::ifstream up(ready);
    std::string line;
    std::getline(up, line);
    EXPECT_EQ("up", line);
  }
  // The dialog runs and the program holds its pipe now.
  std::vector<int> leaking;
  for (int fd : inheritablePipes())
    if (std::find(before.begin(), before.end(), fd) == before.end()) leaking.push_back(fd);
  { std::ofstream(go) << "go\n"; }
  dialog.join();
  EXPECT_TRUE(leaking.empty()) << "pipe descriptor " << leaking.front()
                               << " is not close-on-exec";
  EXPECT_EQ(dir_.file("chosen.tex"), chosen.value_or("(cancelled)"));
}

TEST_F(DialogPosix, NoDialogIsTakenFromTheCurrentDirectory) {
  const std::string marker = dir_.file("ran");
  for (const char* name : {"zenity", "kdialog"}) {
    writeFile(dir_.file(name), "#!/bin/sh\ntouch '" + marker + "'\necho x.tex\n");
    ::chmod(dir_.file(name).c_str(), 0755);
  }
  char cwd[4096];
  ASSERT_NE(nullptr, ::getcwd(cwd, sizeof cwd));
  ASSERT_EQ(0, ::chdir(dir_.path().c_str()));
  // An empty and a relative entry, as a careless PATH has them; then
  // nothing of use, so the console is asked (its input is empty).
  ::setenv("PATH", (std::string(":.:") + dir_.file("nothing")).c_str(), 1);
  std::istringstream noAnswer;
  std::streambuf* savedInput = std::cin.rdbuf(noAnswer.rdbuf());
  testing::internal::CaptureStdout();
  const std::optional<std::string> chosen = platform::askForFileToOpen(nullptr);
  testing::internal::GetCapturedStdout();
  std::cin.rdbuf(savedInput);
  ASSERT_EQ(0, ::chdir(cwd));
  EXPECT_FALSE(chosen.has_value());
  EXPECT_NE(0, ::access(marker.c_str(), F_OK)) << "a dialog from the current directory was run";
}

}  // namespace
