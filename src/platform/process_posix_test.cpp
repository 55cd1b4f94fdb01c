// The POSIX child layer where the system lets it down.

#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <thread>

#include "platform/cmdsplit.h"
#include "testsupport/support.h"

namespace {

// Lowers the limit of open descriptors to nothing for the life of the
// object: poll() then refuses every call (EINVAL), while the descriptors
// already open stay usable.
class NoDescriptorsAllowed {
public:
  NoDescriptorsAllowed() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit none = saved_;
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_NOFILE, &none);
  }
  ~NoDescriptorsAllowed() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  NoDescriptorsAllowed(const NoDescriptorsAllowed&) = delete;
  NoDescriptorsAllowed& operator=(const NoDescriptorsAllowed&) = delete;

private:
  rlimit saved_{};
};

TEST(ChildProcessPosix, AFailingPollIsNoEndOfTheChild) {
  platform::ChildProcess process;
  ASSERT_EQ(0u, process.start(platform::quoteCommandLineWord(
                                  testing_support::testProgram("testchild")) +
                                  " --echo-line --exit=5",
                              nullptr, true));
  bool endedWhilePollFails = true;
  {
    NoDescriptorsAllowed limit;
    endedWhilePollFails = process.hasEnded();
  }
  EXPECT_FALSE(endedWhilePollFails) << "the child still waits for its input";
  process.closeInput();
  platform::Waitable* objects[] = {&process};
  ASSERT_EQ(0, platform::waitForAny(objects));
  bool endedAfterItsEnd = false;
  {
    NoDescriptorsAllowed limit;
    endedAfterItsEnd = process.hasEnded();
  }
  EXPECT_TRUE(endedAfterItsEnd);
  EXPECT_EQ(5, process.wait());
}

#ifdef __linux__
// A child that ends with the program is sent its signal when the thread
// that forked it ends: a child started by a thread that then ends, as a
// build's thread does, must run on until it is told to end.
TEST(ChildProcessPosix, AChildThatEndsWithTheProgramOutlivesTheThreadThatStartedIt) {
  platform::ChildProcess process;
  unsigned long started = 1;
  std::thread starter([&] {
    process.endWithProgram();
    started = process.start(
        platform::quoteCommandLineWord(testing_support::testProgram("testchild")) +
            " --echo-line --exit=5",
        nullptr, true);
  });
  starter.join();
  ASSERT_EQ(0u, started);
  // The signal would be sent as the thread's end is completed, a moment
  // after the join returns.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(process.hasEnded());
  // It holds its own input open, so a line, not the input's end, lets it go.
  ASSERT_TRUE(process.writeInput("go\n"));
  EXPECT_EQ(5, process.wait());
  EXPECT_EQ(0u, process.endSignal()) << platform::describeEndSignal(process.endSignal());
}
#endif

}  // namespace
