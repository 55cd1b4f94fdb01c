/*
 * These tests check colours through the attribute the platform layer reports rather than through
 * written bytes. The fixture builds Settings for the title cases and puts the attribute back to
 * 0x07 after each test, since that state outlives a test. The lock is probed from a second thread,
 * because its owner could always take it again.
 */
#include "console/colours.h"

#include <gtest/gtest.h>

#include <iostream>
#include <thread>

#include "control/settings.h"
#include "platform/terminal.h"

namespace {

class ColoursTest : public testing::Test {
protected:
  void TearDown() override { platform::applyConsoleAttribute(0x07); }
  // An empty name stands for no document: the path stays empty too, which is what makes
  // consoleTitleText leave the name out.
  static Settings document(const std::string& name, const std::string& ini) {
    Settings s;
    s.ini = ini;
    s.documentLoaded = !name.empty();
    s.documentPath = name.empty() ? "" : "/home/me/" + name + ".tex";
    s.documentName = name;
    return s;
  }
};

struct ManipulatorCase {
  ColourManipulator manipulator;
  uint16_t foreground;
};

const ManipulatorCase kManipulators[] = {
    {colourBrightRed, 12}, {colourBrightGreen, 10}, {colourNormal, 7},  {colourBrightCyan, 11},
    {colourDarkCyan, 3},   {colourYellow, 14},      {colourDarkGrey, 8},
};

}  // namespace

TEST_F(ColoursTest, ManipulatorsReplaceTheForegroundAndKeepTheBackground) {
  for (uint16_t background : {0x00, 0x10, 0x70, 0xF0}) {
    for (const ManipulatorCase& c : kManipulators) {
      // The starting foreground 9 matches none of the table's colours, so a manipulator that did
      // nothing would be noticed. With background 0x70, bright red must give 0x7C.
      platform::applyConsoleAttribute(static_cast<uint16_t>(background | 0x09));
      std::ostream& same = std::cout << c.manipulator;
      EXPECT_EQ(&same, &std::cout);
      EXPECT_EQ(platform::currentConsoleAttribute(), background | c.foreground)
          << "background " << background << " foreground " << c.foreground;
    }
  }
  std::cout << colourNormal;
}

TEST_F(ColoursTest, SetConsoleColourUsesTheKeepMask) {
  platform::applyConsoleAttribute(0x1E);
  setConsoleColour(12, 0xF0);
  EXPECT_EQ(platform::currentConsoleAttribute(), 0x1C);
  setConsoleColour(7, 0xF0);
  EXPECT_EQ(platform::currentConsoleAttribute(), 0x17);
  // A zero mask keeps nothing, so the background 0x10 from the step before disappears as well.
  setConsoleColour(0x0A, 0x00);
  EXPECT_EQ(platform::currentConsoleAttribute(), 0x0A);
  platform::applyConsoleAttribute(0x17);
  setConsoleColour(0x08, 0xFF);  // keeps everything, adds intensity
  EXPECT_EQ(platform::currentConsoleAttribute(), 0x1F);
}

TEST_F(ColoursTest, TitleText) {
  struct Case {
    const char* document;
    const char* ini;
    const char* state;
    const char* title;
  } cases[] = {
      {"", "latex", "prompt", "prompt - latexKiln"},
      {"thesis", "latex", "monitoring", "monitoring - thesis.tex - latexKiln"},
      {"thesis", "pdflatex", "monitoring", "monitoring - thesis.tex - pdflatexKiln"},
      {"thesis", "pdflatex", "(errors) monitoring", "(errors) monitoring - thesis.tex - pdflatexKiln"},
      {"my paper", "xelatex", "recompiling...", "recompiling... - my paper.tex - xelatexKiln"},
      {"", "pdflatex", "Initialization", "Initialization - pdflatexKiln"},
  };
  for (const Case& c : cases) {
    const Settings s = document(c.document, c.ini);
    EXPECT_EQ(consoleTitleText(c.state, s), c.title);
    setConsoleTitle(c.state, s);  // must not fail without a console
  }
}

TEST_F(ColoursTest, ConsoleLockIsReentrantAndCanBeTried) {
  {
    ConsoleGuard outer(consoleLock());
    ConsoleGuard inner(consoleLock());
    // It starts as true, so the check passes only if the thread ran and was refused. The lock is
    // held twice here, and join() returns before either guard is released.
    bool otherGotIt = true;
    std::thread([&] {
      otherGotIt = consoleLock().try_lock();
      if (otherGotIt) consoleLock().unlock();
    }).join();
    EXPECT_FALSE(otherGotIt);
  }
  bool free = false;
  std::thread([&] {
    // Both guards are gone by now; this succeeds only if each nested lock was matched by its own
    // unlock.
    free = consoleLock().try_lock();
    if (free) consoleLock().unlock();
  }).join();
  EXPECT_TRUE(free);
  EXPECT_EQ(&consoleLock(), &consoleLock());
}

TEST(ConsoleWindow, FoundOnceAndKept) {
  void* first = findConsoleWindow();
  void* second = findConsoleWindow();
  // A failed search is not kept, so two calls need to agree only once a window has been found.
  if (first != nullptr) {
    EXPECT_EQ(first, second);
  }
}
