/*
 * These tests compare the exact bytes that colour and title changes produce. Some call the
 * functions in this process with stdout captured, while ColourEnvironment controls the two
 * variables that decide about colour. Others start the real program, either through ProgramSession
 * or on a pseudo-terminal set up by runOnTerminal. Colour state is process-wide, so an in-process
 * test needs its ColourEnvironment alive for as long as it checks output.
 */
#include "console/colours.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <vector>

#include "control/settings.h"
#include "platform/terminal.h"
#include "testsupport/support.h"

namespace {

// Sets the colour environment, makes the decision again, and puts both
// back afterwards. Output is captured, so stdout is never a terminal here.
class ColourEnvironment {
public:
  ColourEnvironment(const char* noColor, const char* force) {
    // Both old values are saved before either variable changes, and initConsole() comes last so
    // that its decision sees the new pair.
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
  // The value is copied because a later setenv may invalidate getenv's pointer. The bool keeps an
  // unset variable apart from an empty one, so the destructor can restore either.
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

// Both flushes happen while the capture is still on, std::cout first because its bytes may pass
// through C's stdout buffer. The parameter is a plain function pointer, so a lambda passed here
// cannot capture anything.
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
    // Being static, this can be used by the lambda below without a capture, which would stop it
    // converting to capture's function pointer.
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
    // NO_COLOR wins even when colour is forced, and a CLICOLOR_FORCE of "0" or "" does not force
    // it.
    const char* force;
  } cases[] = {{nullptr, nullptr}, {"1", nullptr}, {"1", "1"}, {nullptr, "0"}, {nullptr, ""}};
  for (const Case& c : cases) {
    ColourEnvironment env(c.noColor, c.force);
    EXPECT_FALSE(platform::colourEnabled());
    EXPECT_EQ(capture(writeErrorLine), "error plain\nafter\n");
    // Arithmetic goes on without output.
    std::cout << colourYellow;
    // The attribute still follows the manipulators with colour off: the low four bits hold
    // yellow's 14 although no escape code was written.
    EXPECT_EQ(platform::currentConsoleAttribute() & 0x0F, 14);
    std::cout << colourNormal;
  }
}

TEST(ColoursPosix, TitleIsAnOscSequenceWithoutControlCharacters) {
  {
    ColourEnvironment env(nullptr, "1");
    EXPECT_EQ(capture([] { setConsoleTitle("prompt", Settings()); }), "\x1b]0;prompt - latexKiln\x07");
    // ESC, BEL and the two-byte control character C2 9B are dropped, while the letter C3 A4 stays.
    // The literal is split after \x9b because the hex escape would otherwise take the following b
    // as another digit.
    EXPECT_EQ(capture([] { platform::setConsoleTitleText("a\x1b]0;evil\x07z\xc2\x9b" "b\xc3\xa4"); }),
              "\x1b]0;a]0;evilzb\xc3\xa4\x07");
  }
  {
    ColourEnvironment env(nullptr, nullptr);
    EXPECT_EQ(capture([] { setConsoleTitle("prompt", Settings()); }), "");
  }
}

TEST(ColoursPosix, NoConsoleWindow) {
  EXPECT_EQ(findConsoleWindow(), nullptr);
  EXPECT_EQ(platform::findConsoleWindowHandle(), nullptr);
}

// The real program: the title comes first, messages are coloured when
// forced, and nothing but text is written when NO_COLOR is set.
TEST(ColoursPosix, TheProgramColoursItsMessagesOnlyWhenAsked) {
  testing_support::TempDir dir;
  struct Case {
    std::map<std::string, std::string> environment;
    bool escapes;
  } cases[] = {{{{"CLICOLOR_FORCE", "1"}}, true},
               {{{"CLICOLOR_FORCE", "1"}, {"NO_COLOR", "1"}}, false},
               {{}, false}};
  for (const Case& c : cases) {
    testing_support::ProgramSession::Options options;
    options.workingDirectory = dir.path();
    options.environment = c.environment;
    // A variable the case leaves out is removed explicitly, so a value set in the shell that runs
    // the tests cannot change the result.
    if (!c.environment.count("NO_COLOR")) options.unsetEnvironment.push_back("NO_COLOR");
    if (!c.environment.count("CLICOLOR_FORCE")) options.unsetEnvironment.push_back("CLICOLOR_FORCE");
    std::string output;
    testing_support::runProgramToEnd(PK_BINARY, {"--watch=no"}, &output, options);
    if (c.escapes) {
      // rfind with position 0 can match only at the very start, so this checks that nothing
      // precedes the title.
      EXPECT_EQ(output.rfind("\x1b]0;prompt - latexKiln\x07", 0), 0u) << output;
      EXPECT_NE(output.find("\x1b[93mNo input file specified.\n\x1b[39m"), std::string::npos) << output;
    } else {
      EXPECT_EQ(output.find('\x1b'), std::string::npos) << output;
      EXPECT_NE(output.find("No input file specified.\n"), std::string::npos) << output;
    }
  }
}

namespace {

// Runs the program with its stdout and stderr on a pseudo-terminal and
// returns all it wrote there.
std::string runOnTerminal(const std::vector<std::string>& args, const std::string& directory) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  // A setup failure comes back as ordinary text, which then appears in the message of the caller's
  // failed expectation.
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return "no pty";
  std::string slaveName = ::ptsname(master);
  // Everything the child needs is made before fork(): after it only
  // system calls are safe.
  std::string program = PK_BINARY;
  std::vector<std::string> copy = args;
  // argv points into program and copy, and envp into environ's own strings, so none of these may
  // change before execve.
  std::vector<char*> argv{program.data()};
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    // The "=" is part of the comparison, so only these exact names are left out; a variable such
    // as NO_COLORS would still be passed on.
    if (entry.rfind("NO_COLOR=", 0) != 0 && entry.rfind("CLICOLOR_FORCE=", 0) != 0) envp.push_back(*e);
  }
  envp.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(master);
    return "no fork";
  }
  if (pid == 0) {
    int slave = ::open(slaveName.c_str(), O_RDWR);
    // With /dev/null as standard input the program reads end-of-file instead of waiting for
    // typing. Failures leave through _exit, which skips the exit handlers and stream buffers
    // copied from the parent.
    int null = ::open("/dev/null", O_RDONLY);
    if (slave < 0 || null < 0 || ::chdir(directory.c_str()) != 0) ::_exit(127);
    ::dup2(null, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  std::string output;
  char buffer[4096];
  // The output is drained before waitpid because a terminal's buffer is finite: a child with more
  // to write would block while the parent waited for it. The 60-second limit applies to each wait
  // for data, not to the whole run.
  for (;;) {
    pollfd fd{master, POLLIN, 0};
    if (::poll(&fd, 1, 60000) <= 0) break;
    ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the program has closed its side
    output.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  return output;
}

}  // namespace

TEST(ColoursPosix, OnATerminalColourAndTitleAreOnByDefault) {
  testing_support::TempDir dir;
  std::string output = runOnTerminal({"--watch=no"}, dir.path());
  EXPECT_EQ(output.rfind("\x1b]0;prompt - latexKiln\x07", 0), 0u) << output;
  // The terminal turns each line end into CR LF.
  EXPECT_NE(output.find("\x1b[93mNo input file specified.\r\n\x1b[39m"), std::string::npos) << output;
}
