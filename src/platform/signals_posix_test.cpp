#include "platform/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/event.h"

using platform::installConsoleCtrlHandler;

namespace {

std::atomic<int> lastSignal{0};
std::atomic<int> calls{0};
platform::Event* handled = nullptr;

bool handleAndGoOn(int sig) {
  lastSignal = sig;
  ++calls;
  handled->set();
  return true;
}

bool refuse(int) { return false; }

}  // namespace

// The signals must reach the handler thread as ordinary code, and the
// process goes on when the handler says so.
TEST(ConsoleCtrlHandler, HandledSignalsLetTheProcessGoOn) {
  platform::Event event(platform::Event::Reset::Auto);
  handled = &event;
  installConsoleCtrlHandler(handleAndGoOn);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    ASSERT_EQ(::kill(::getpid(), sig), 0);
    ASSERT_TRUE(event.wait(60000)) << "signal " << sig;
    EXPECT_EQ(lastSignal.load(), sig);
  }
  EXPECT_EQ(calls.load(), 3);
  // A thread started now inherits the blocked mask, so it never takes one
  // of the signals itself.
  std::thread([] {
    sigset_t mask;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    EXPECT_TRUE(sigismember(&mask, SIGINT));
    EXPECT_TRUE(sigismember(&mask, SIGTERM));
    EXPECT_TRUE(sigismember(&mask, SIGHUP));
  }).join();
  // SIGPIPE is ignored: a write to a closed pipe is an error, not death.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  EXPECT_EQ(::write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(fds[1]);
}

TEST(ConsoleCtrlHandlerDeathTest, RefusedSignalEndsTheProcessByThatSignal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    EXPECT_EXIT(
        {
          installConsoleCtrlHandler(refuse);
          ::kill(::getpid(), sig);
          for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        },
        testing::KilledBySignal(sig), "")
        << "signal " << sig;
  }
}
