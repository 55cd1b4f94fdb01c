#pragma once
// Line editing at the prompt, for a user at a POSIX terminal: cursor keys,
// word moves and deletes, history kept across runs, incremental search and
// Tab completion. It belongs to the terminal layer: it is the only other
// place that writes escape codes.
//
// While the user edits, other threads keep writing under the console
// lock. When one of them takes the lock, the prompt line is taken off the
// screen before its text appears; when it lets go, the prompt and what
// had been typed are drawn again below that text. So output always ends
// up above the prompt, and the prompt is never glued to it or lost.
//
// The Windows console edits lines itself: there available() is false.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/console_lock.h"

namespace platform {

/// What Tab may put in place of the text from byte `from` of the text
/// before the cursor up to the cursor.
struct Completion {
  std::size_t from = 0;
  std::vector<std::string> candidates;
};

class TerminalPrompt {
public:
  /// The prompt text, asked for whenever the prompt is drawn.
  using PromptText = std::function<std::string()>;
  /// Given the line's text before the cursor, what Tab may complete.
  using Completer = std::function<Completion(const std::string& beforeCursor)>;

  /// True when standard input and standard output are both terminals that
  /// lines can be edited on (TERM is set and not "dumb"). Never on Windows.
  static bool available();

  /// The history file for a program: $XDG_STATE_HOME/PROGRAM/history, or
  /// ~/.local/state/PROGRAM/history; "" when neither can be known.
  static std::string defaultHistoryFile(const std::string& program);

  /// Only where available(), on the thread that will read lines. The
  /// history is read from historyFile ("" keeps none) and written back
  /// after each line; a file that cannot be read or written is passed
  /// over in silence. At most kHistorySize lines are kept.
  TerminalPrompt(ConsoleLock& lock, std::string historyFile, Completer completer);
  /// Puts the terminal back as it was.
  ~TerminalPrompt();
  TerminalPrompt(const TerminalPrompt&) = delete;
  TerminalPrompt& operator=(const TerminalPrompt&) = delete;

  /// Shows the prompt, in dark cyan, once the console lock is free, and
  /// lets the user edit one line, typed in the terminal's normal colour.
  /// Call it without holding the console lock. true with the line
  /// (without its end; UTF-8) when the user pressed Enter; false when the
  /// input has ended (Ctrl+D on an empty line, or the terminal has gone).
  bool readLine(const PromptText& prompt, std::string& line);

  static constexpr int kHistorySize = 500;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
