#pragma once
// Everything that knows about the terminal or console lives behind this
// header: colour attributes, the title, the console window.
//
// The program has one narrow output path, std::cout (UTF-8), which stays
// synchronised with C stdio so that printf output interleaves correctly.
// Colour changes flush that path first and then apply the new colour: on
// Windows through SetConsoleTextAttribute, on POSIX as an ANSI SGR code
// written to the same stream, and only when colour is on (stdout is a
// terminal and NO_COLOR is unset, or CLICOLOR_FORCE is set; NO_COLOR wins).

#include <cstdint>
#include <string>

namespace platform {

/// Called once at start-up before anything is written: UTF-8 console code
/// pages on Windows, the colour decision on POSIX. Calling it again makes
/// the decision again from the current environment. Without a call the
/// decision is made on first use.
void initConsole();

/// True when standard input is a terminal (a console on Windows), where a
/// user can answer a question.
bool inputIsTerminal();

/// True when colour changes are applied.
bool colourEnabled();

/// The console attribute word the last change set: low four bits
/// foreground (1 blue, 2 green, 4 red, 8 intensity), next four background.
/// On POSIX the word is remembered as set, but only the foreground is
/// shown, and "7" is the terminal's default colour; it starts as 7.
uint16_t currentConsoleAttribute();

/// Flushes std::cout and stdout, then applies the attribute word.
void applyConsoleAttribute(uint16_t attribute);

/// Sets the console window title (OSC 0 on a POSIX terminal, also when
/// colour is forced; nothing when stdout is not a terminal). Control
/// characters in the title are dropped, so that a file name cannot send
/// commands to the terminal.
void setConsoleTitleText(const std::string& title);

/// The console's own window, or nullptr (always nullptr on POSIX). Each
/// call searches again; callers keep the result.
void* findConsoleWindowHandle();

/// A child that shares the terminal has written to it, or may have: where
/// the cursor stands is no longer known. The terminal prompt then makes
/// sure it starts on a line of its own (POSIX; nothing on Windows).
void noteSharedTerminalOutput();

/// For a process that is about to be ended by a signal: puts the terminal
/// back into the mode the program found it in and the colour back to
/// normal, and ends a prompt line that was being edited. Writes with plain
/// system calls and takes no lock, so any thread may call it at any time
/// (nothing on Windows, whose console keeps no mode of ours).
void restoreTerminalAtExit();

/// For a process that the user stops (Ctrl+Z): puts the terminal back into
/// the mode the program found it in and the colour back to normal, and
/// takes a prompt line that is being edited off the screen, so that the
/// shell gets the terminal as it left it. Takes no lock that another
/// thread may hold for long (nothing on Windows).
void prepareTerminalForStop();
/// After a stopped process goes on (SIGCONT): the colour in force again
/// and, when a line is being edited and the program has the terminal, the
/// line editor's mode, and the prompt drawn anew below what the shell
/// wrote (nothing on Windows).
void terminalContinued();

}  // namespace platform
