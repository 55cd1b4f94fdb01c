// The terminal on POSIX: ANSI SGR codes and the OSC 0 title, written to
// stdout (which std::cout shares) only when the user can see them.

#include "platform/terminal.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

namespace platform {
namespace {

struct TerminalState {
  std::atomic<bool> decided{false};
  std::atomic<bool> colour{false};
  std::atomic<bool> title{false};
  std::atomic<uint16_t> attribute{7};
  std::mutex decideMutex;
};

TerminalState& state() {
  static TerminalState s;
  return s;
}

bool environmentFlag(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] != '\0';
}

void decide() {
  TerminalState& s = state();
  std::lock_guard<std::mutex> lock(s.decideMutex);
  bool terminal = ::isatty(STDOUT_FILENO) == 1;
  bool forced = false;
  if (const char* f = std::getenv("CLICOLOR_FORCE")) forced = f[0] != '\0' && std::string(f) != "0";
  bool colour = !environmentFlag("NO_COLOR") && (terminal || forced);
  s.colour.store(colour);
  s.title.store(terminal || colour);
  s.decided.store(true);
}

void decideOnce() {
  if (!state().decided.load()) decide();
}

// The SGR foreground for each console foreground value. 7, the console's
// grey, is the terminal's own default colour.
const char* const kForeground[16] = {
    "\x1b[30m", "\x1b[34m", "\x1b[32m", "\x1b[36m", "\x1b[31m", "\x1b[35m", "\x1b[33m", "\x1b[39m",
    "\x1b[90m", "\x1b[94m", "\x1b[92m", "\x1b[96m", "\x1b[91m", "\x1b[95m", "\x1b[93m", "\x1b[97m",
};

void writeRaw(const std::string& text) {
  // One fwrite, so that a code written by one thread is never split by
  // another thread's output.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

void initConsole() { decide(); }

bool colourEnabled() {
  decideOnce();
  return state().colour.load();
}

uint16_t currentConsoleAttribute() { return state().attribute.load(); }

void applyConsoleAttribute(uint16_t attribute) {
  std::cout.flush();
  std::fflush(stdout);
  state().attribute.store(attribute);
  if (colourEnabled()) writeRaw(kForeground[attribute & 0x0F]);
}

void setConsoleTitleText(const std::string& title) {
  decideOnce();
  if (!state().title.load()) return;
  std::string sequence = "\x1b]0;";
  for (std::size_t i = 0; i < title.size(); ++i) {
    unsigned char u = static_cast<unsigned char>(title[i]);
    if (u < 0x20 || u == 0x7f) continue;
    // U+0080..U+009F, the C1 controls, arrive as 0xC2 0x80..0x9F.
    if (u == 0xC2 && i + 1 < title.size()) {
      unsigned char next = static_cast<unsigned char>(title[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        ++i;
        continue;
      }
    }
    sequence += title[i];
  }
  sequence += '\x07';
  std::cout.flush();
  writeRaw(sequence);
}

void* findConsoleWindowHandle() { return nullptr; }

}  // namespace platform
