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

}  // namespace

TEST(ConsoleCtrlHandlerWin32, CtrlBreakReachesTheHandler) {
  platform::Event event;
  handled = &event;
  platform::installConsoleCtrlHandler(handleAndGoOn);
  // Run without a console (output redirected, no terminal), the test makes
  // one of its own to signal.
  if (!::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0) &&
      !(::AllocConsole() && ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0)))
    GTEST_SKIP() << "no console to signal";
  ASSERT_TRUE(event.wait(60000));
  EXPECT_EQ(lastEvent.load(), CTRL_BREAK_EVENT);
}
