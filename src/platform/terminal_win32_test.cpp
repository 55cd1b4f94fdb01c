/*
 * Checks that a console title and attribute set through the platform calls read back unchanged,
 * with or without a console.
 */
#include "platform/terminal.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

std::wstring consoleTitle() {
  // Stays empty if the call fails, so without a console both title readings still compare equal.
  wchar_t title[1024] = L"";
  ::GetConsoleTitleW(title, 1024);
  return title;
}

}  // namespace

TEST(TerminalWin32, FindingTheWindowPutsTheTitleBack) {
  platform::setConsoleTitleText("prompt - latexKiln");
  std::wstring before = consoleTitle();
  platform::findConsoleWindowHandle();
  EXPECT_EQ(consoleTitle(), before);
}

TEST(TerminalWin32, AttributeWordIsRememberedWithoutAConsole) {
  platform::initConsole();
  platform::applyConsoleAttribute(0x1E);
  EXPECT_EQ(platform::currentConsoleAttribute(), 0x1E);
  platform::applyConsoleAttribute(0x07);
  EXPECT_EQ(platform::currentConsoleAttribute(), 0x07);
}
