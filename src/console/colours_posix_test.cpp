#include "console/colours.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <iostream>

#include "control/settings.h"
#include "platform/terminal.h"

namespace {

// Sets the colour environment, makes the decision again, and puts both
// back afterwards. Output is captured, so stdout is never a terminal here.
class ColourEnvironment {
public:
  ColourEnvironment(const char* noColor, const char* force) {
    save("NO_COLOR", &noColor_);
    save("CLICOLOR_FORCE", &force_);
    set("NO_COLOR", noColor);
    set("CLICOLOR_FORCE", force);
    platform::initConsole();
  }
  ~ColourEnvironment() {
    set("NO_COLOR", noColor_.first ? noColor_.second.c_str() : nullptr);
    set("CLICOLOR_FORCE", force_.first ? force_.second.c_str() : nullptr);
    platform::initConsole();
  }

private:
  static void save(const char* name, std::pair<bool, std::string>* slot) {
    const char* v = std::getenv(name);
    *slot = {v != nullptr, v ? v : ""};
  }
  static void set(const char* name, const char* value) {
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  std::pair<bool, std::string> noColor_, force_;
};

std::string capture(void (*write)()) {
  testing::internal::CaptureStdout();
  write();
  std::cout.flush();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

void writeErrorLine() {
  std::cout << colourBrightRed << "error" << colourNormal << " plain\n";
  printf("after\n");
}

}  // namespace

TEST(ColoursPosix, ForcedColourWritesTheSgrCodes) {
  ColourEnvironment env(nullptr, "1");
  EXPECT_TRUE(platform::colourEnabled());
  EXPECT_EQ(capture(writeErrorLine), "\x1b[91merror\x1b[39m plain\nafter\n");
  struct Case {
    ColourManipulator manipulator;
    const char* code;
  } cases[] = {{colourBrightRed, "\x1b[91m"}, {colourBrightGreen, "\x1b[92m"},
               {colourNormal, "\x1b[39m"},    {colourBrightCyan, "\x1b[96m"},
               {colourDarkCyan, "\x1b[36m"},  {colourYellow, "\x1b[93m"},
               {colourDarkGrey, "\x1b[90m"}};
  for (const auto& c : cases) {
    static ColourManipulator current;
    current = c.manipulator;
    EXPECT_EQ(capture([] { std::cout << "a" << current << "b"; }), std::string("a") + c.code + "b");
  }
  // The filter's path: no manipulator, same codes.
  EXPECT_EQ(capture([] {
              setConsoleColour(12, 0xF0);
              printf("x");
              setConsoleColour(7, 0xF0);
            }),
            "\x1b[91mx\x1b[39m");
}

TEST(ColoursPosix, NoColourWithoutATerminalOrWithNoColor) {
  struct Case {
    const char* noColor;
    const char* force;
  } cases[] = {{nullptr, nullptr}, {"1", nullptr}, {"1", "1"}, {nullptr, "0"}, {nullptr, ""}};
  for (const Case& c : cases) {
    ColourEnvironment env(c.noColor, c.force);
    EXPECT_FALSE(platform::colourEnabled());
    EXPECT_EQ(capture(writeErrorLine), "error plain\nafter\n");
    // Arithmetic goes on without output.
    std::cout << colourYellow;
    EXPECT_EQ(platform::currentConsoleAttribute() & 0x0F, 14);
    std::cout << colourNormal;
  }
}

TEST(ColoursPosix, TitleIsAnOscSequenceWithoutControlCharacters) {
  Settings saved = settingsSnapshot();
  {
    ColourEnvironment env(nullptr, "1");
    EXPECT_EQ(capture([] { setConsoleTitle("prompt"); }),
              "\x1b]0;" + consoleTitleText("prompt") + "\x07");
    EXPECT_EQ(capture([] { platform::setConsoleTitleText("a\x1b]0;evil\x07z\xc2\x9b" "b\xc3\xa4"); }),
              "\x1b]0;a]0;evilzb\xc3\xa4\x07");
  }
  {
    ColourEnvironment env(nullptr, nullptr);
    EXPECT_EQ(capture([] { setConsoleTitle("prompt"); }), "");
  }
  EXPECT_EQ(settingsSnapshot().ini, saved.ini);
}

TEST(ColoursPosix, NoConsoleWindow) {
  EXPECT_EQ(findConsoleWindow(), nullptr);
  EXPECT_EQ(platform::findConsoleWindowHandle(), nullptr);
}
