#pragma once
// What the two halves of the POSIX terminal layer share: terminal_posix.cpp
// (colours, title, where the cursor stands) and terminal_prompt_posix.cpp
// (the line editor). Nothing outside these two files includes it.

#include <cstddef>
#include <string>

namespace platform::terminal_internal {

/// The SGR code for a console foreground value (0..15); 7 is the
/// terminal's default colour.
const char* foregroundCode(unsigned foreground);

/// True when colour changes are written (same as colourEnabled()).
bool colourOn();

/// Where the program's last output left the cursor. Only output through
/// std::cout and std::cerr is followed, and only while stdin and stdout
/// are terminals (that is when the prompt edits lines); a child sharing
/// the terminal makes it Unknown.
enum class Column { LineStart, MidLine, Unknown };
Column outputColumn();
void setOutputColumn(Column column);

/// Writes all of text to standard output with write(2), bypassing stdio.
void writeToTerminal(const std::string& text);

/// For a stop of the program while a line is edited: takes the prompt off
/// the screen when the console is free (keeping the console until the
/// program goes on) and puts the terminal's own mode back. Called by the
/// signal thread.
void suspendEditorForStop();
/// After the program goes on: when a line is still edited and the program
/// has the terminal, puts the editor's mode on it again and has the prompt
/// drawn anew. Called by the signal thread.
void resumeEditorAfterStop();

/// Puts the terminal mode the line editor changed back, if it changed it;
/// true when a prompt line was on the screen. Plain system calls only.
bool restoreEditorModeForExit();

}  // namespace platform::terminal_internal
