// Detached programs on POSIX: a viewer that can be told to refresh, and
// what may never be reached through it.

#include "platform/shell.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/cmdsplit.h"
#include "testsupport/support.h"

namespace {

using testing_support::eventually;
using testing_support::readFile;
using testing_support::testProgram;

// The state letter and the parent of a process, from /proc; state 0 when
// there is no such process.
struct ProcessState {
  char state = 0;
  pid_t parent = 0;
};

ProcessState processState(pid_t pid) {
  ProcessState result;
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return result;
  std::istringstream rest(stat.substr(close + 1));
  rest >> result.state >> result.parent;
  return result;
}

// Whether SIGHUP waits (blocked) for the process.
bool hangupPending(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
      if (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGHUP - 1))) return true;
    }
  }
  return false;
}

// A process of the test's own that blocks SIGHUP, so that a hangup sent to
// it stays visible as pending. Started with the given process id when the
// kernel lets the test choose it and that id is free.
class Bystander {
public:
  explicit Bystander(pid_t wanted) {
    if (FILE* last = std::fopen("/proc/sys/kernel/ns_last_pid", "w")) {
      std::fprintf(last, "%d", static_cast<int>(wanted - 1));
      std::fclose(last);
    }
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      sigset_t hup;
      sigemptyset(&hup);
      sigaddset(&hup, SIGHUP);
      ::sigprocmask(SIG_BLOCK, &hup, nullptr);
      char c = 'r';
      ssize_t ignored = ::write(ready[1], &c, 1);
      (void)ignored;
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char c;
    while (::read(ready[0], &c, 1) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
  }
  ~Bystander() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  Bystander(const Bystander&) = delete;
  Bystander& operator=(const Bystander&) = delete;
  pid_t pid() const { return pid_; }

private:
  pid_t pid_ = -1;
};

std::string quickProgram() {
  return platform::quoteCommandLineWord(testProgram("testchild")) + " --exit=0";
}

TEST(ViewerRefresh, AViewerThatEndedKeepsItsIdUntilTheRefreshSeesItsEnd) {
  platform::DetachedProcess viewer;
  std::string shown;
  ASSERT_EQ(0u, platform::startDetached(quickProgram(), false, &viewer, &shown));
  const pid_t pid = static_cast<pid_t>(viewer.processId);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(pid, ::getsid(pid)) << "the viewer leads a session of its own";

  // Ended, but still ours: no other process can have its id meanwhile.
  siginfo_t info{};
  const bool ours = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0;
  EXPECT_TRUE(ours) << "the viewer is no child of ours";
  if (ours) {
    EXPECT_EQ('Z', processState(pid).state);
  } else {
    ASSERT_TRUE(eventually([&] { return processState(pid).state == 0; }));
  }

  // Whoever asks for that id now gets another one; whatever process holds
  // it, the refresh reaches nobody.
  Bystander bystander(pid);
  ASSERT_GT(bystander.pid(), 0);
  EXPECT_NE(pid, bystander.pid()) << "the viewer's id was handed to another process";
  platform::sendViewerRefresh(viewer, nullptr);
  EXPECT_FALSE(hangupPending(bystander.pid())) << "the refresh reached another process";

  // The refresh has reaped it: nothing of it is left.
  EXPECT_NE('Z', processState(pid).state);
  platform::sendViewerRefresh(viewer, nullptr);
  EXPECT_FALSE(hangupPending(bystander.pid()));
}

TEST(ViewerRefresh, AReplacedViewerIsReapedAfterItsEnd) {
  pid_t pid = 0;
  {
    platform::DetachedProcess viewer;
    std::string shown;
    ASSERT_EQ(0u,
              platform::startDetached(platform::quoteCommandLineWord(testProgram("testchild")) +
                                          " --sleep-ms=60000",
                                      false, &viewer, &shown));
    pid = static_cast<pid_t>(viewer.processId);
  }  // no longer tracked, still running
  ASSERT_NE(0, processState(pid).state);
  ::kill(pid, SIGTERM);
  siginfo_t info{};
  ASSERT_EQ(0, ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT));
  EXPECT_EQ('Z', processState(pid).state);
  platform::sendViewerRefresh(platform::DetachedProcess{}, nullptr);
  EXPECT_EQ(0, processState(pid).state) << "a zombie was left behind";
}

}  // namespace
