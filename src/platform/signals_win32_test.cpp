// The console control handler on Windows: the events a console sends reach
// the handler the program installs. Each test gives itself a console of its
// own, whatever it was started with (the suite runs with its output in
// pipes), so that the event reaches no other program.

#include "platform/signals.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>

#include "platform/event.h"

namespace {

std::atomic<int> lastEvent{-1};
platform::Event* handled = nullptr;

bool handleAndGoOn(int type) {
  lastEvent = type;
  handled->set();
  return true;
}

// Registered before the program's handler, so it is asked only when that
// one passed the event on: it records that, and keeps the system's default
// action, which ends the program, from hiding a handler that was skipped.
std::atomic<bool> passedOn{false};
BOOL WINAPI fallback(DWORD) {
  passedOn = true;
  if (handled) handled->set();
  return TRUE;
}

class ConsoleCtrlHandlerWin32 : public ::testing::Test {
protected:
  void SetUp() override {
    handled = &event_;
    ::FreeConsole();
    ASSERT_TRUE(::AllocConsole()) << "error " << ::GetLastError();
    // A program started in a new process group has Ctrl+C switched off.
    ::SetConsoleCtrlHandler(nullptr, FALSE);
    static const bool fallbackFirst = ::SetConsoleCtrlHandler(fallback, TRUE) != FALSE;
    ASSERT_TRUE(fallbackFirst);
    platform::installConsoleCtrlHandler(handleAndGoOn);
  }
  void TearDown() override { handled = nullptr; }

  platform::Event event_;
};

TEST_F(ConsoleCtrlHandlerWin32, CtrlCReachesTheHandler) {
  ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << "error " << ::GetLastError();
  ASSERT_TRUE(event_.wait(60000));
  EXPECT_EQ(lastEvent.load(), CTRL_C_EVENT);
  EXPECT_FALSE(passedOn.load());
}

TEST_F(ConsoleCtrlHandlerWin32, CtrlBreakReachesTheHandler) {
  // Wine's console sends Ctrl+C only and refuses to generate any other
  // event; there the handler's way is tested by the Ctrl+C above.
  if (!::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0))
    GTEST_SKIP() << "this console does not send Ctrl+Break (error " << ::GetLastError() << ")";
  ASSERT_TRUE(event_.wait(60000));
  EXPECT_EQ(lastEvent.load(), CTRL_BREAK_EVENT);
  EXPECT_FALSE(passedOn.load());
}

}  // namespace
