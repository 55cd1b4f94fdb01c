// The terminal on POSIX: ANSI SGR codes and the OSC 0 title, written to
// stdout (which std::cout shares) only when the user can see them; and,
// for the line editor, where the program's output left the cursor.

#include "platform/terminal.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>

#include "platform/terminal_posix_internal.h"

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

std::atomic<terminal_internal::Column> lastColumn{terminal_internal::Column::LineStart};

void noteWritten(char last) {
  lastColumn.store(last == '\n' || last == '\r' ? terminal_internal::Column::LineStart
                                                 : terminal_internal::Column::MidLine);
}

// Sits between std::cout (or std::cerr) and its own buffer and remembers
// whether the last character written ended a line, so that the prompt
// never starts on the tail of somebody's output. It holds nothing back.
class ColumnTracker final : public std::streambuf {
public:
  explicit ColumnTracker(std::streambuf* inner) : inner_(inner) {}

protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
      return inner_->pubsync() == 0 ? traits_type::not_eof(c) : traits_type::eof();
    }
    noteWritten(traits_type::to_char_type(c));
    return inner_->sputc(traits_type::to_char_type(c));
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (n > 0) noteWritten(s[n - 1]);
    return inner_->sputn(s, n);
  }
  int sync() override { return inner_->pubsync(); }

private:
  std::streambuf* inner_;
};

void trackColumns() {
  // Only where the line editor will run; elsewhere the streams stay
  // exactly as they are. The trackers are never freed: std::cout is
  // flushed at exit after every static object of ours has gone.
  static const bool installed = [] {
    if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDOUT_FILENO) != 1) return false;
    std::cout.rdbuf(new ColumnTracker(std::cout.rdbuf()));
    if (::isatty(STDERR_FILENO) == 1) std::cerr.rdbuf(new ColumnTracker(std::cerr.rdbuf()));
    return true;
  }();
  (void)installed;
}

void resetColourAtExit() {
  // A run that ends in the middle of a coloured stretch (the input ended,
  // a message left the prompt's colour behind) must not leave the shell
  // in that colour.
  if (state().colour.load() && (state().attribute.load() & 0x0F) != 7) {
    std::fflush(stdout);
    terminal_internal::writeToTerminal(kForeground[7]);
  }
}

}  // namespace

namespace terminal_internal {

const char* foregroundCode(unsigned foreground) { return kForeground[foreground & 0x0F]; }

bool colourOn() { return colourEnabled(); }

Column outputColumn() { return lastColumn.load(); }

void setOutputColumn(Column column) { lastColumn.store(column); }

void writeToTerminal(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace terminal_internal

void initConsole() {
  decide();
  trackColumns();
  static const bool registered = std::atexit(resetColourAtExit) == 0;
  (void)registered;
}

void noteSharedTerminalOutput() { lastColumn.store(terminal_internal::Column::Unknown); }

void restoreTerminalAtExit() {
  const bool editing = terminal_internal::restoreEditorModeForExit();
  std::string tail;
  if (state().colour.load()) tail += kForeground[7];
  if (editing) tail += "\r\n";
  terminal_internal::writeToTerminal(tail);
}

void prepareTerminalForStop() {
  terminal_internal::suspendEditorForStop();
  if (state().colour.load()) terminal_internal::writeToTerminal(kForeground[7]);
}

void terminalContinued() {
  if (state().colour.load()) terminal_internal::writeToTerminal(kForeground[state().attribute.load() & 0x0F]);
  terminal_internal::resumeEditorAfterStop();
}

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

bool inputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

}  // namespace platform
