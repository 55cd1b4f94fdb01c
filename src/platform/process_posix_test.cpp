// The POSIX child layer where the system lets it down.

#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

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
                                  " --read-stdin --exit=5",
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

}  // namespace
