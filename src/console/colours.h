#pragma once
// Console colours, the console lock and the title.
//
// The console's output stream is std::cout. A manipulator flushes it and
// changes the foreground colour of what is written next, keeping the
// background. Every coloured write is made under the console lock.

#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>

#include "control/settings.h"
#include "platform/console_lock.h"

/// The process-wide console lock: re-entrant on its owner thread, and
/// able to try without waiting (the prompt and background messages). The
/// terminal prompt watches it to keep its line below everybody's output.
platform::ConsoleLock& consoleLock();

/// RAII holder of the console lock.
using ConsoleGuard = std::lock_guard<platform::ConsoleLock>;

std::ostream& colourBrightRed(std::ostream& os);    // 12: errors
std::ostream& colourBrightGreen(std::ostream& os);  // 10: announcements
std::ostream& colourNormal(std::ostream& os);       // 7: ordinary text
std::ostream& colourBrightCyan(std::ostream& os);   // 11: watcher messages
std::ostream& colourDarkCyan(std::ostream& os);     // 3: the prompt
std::ostream& colourYellow(std::ostream& os);       // 14: notices, warnings
std::ostream& colourDarkGrey(std::ostream& os);     // 8: watcher notes

using ColourManipulator = std::ostream& (*)(std::ostream&);

/// (current attribute AND keepMask) OR foreground; flushes no stream.
void setConsoleColour(uint16_t foreground, uint16_t keepMask);

/// The title from the state word and the document of s:
/// "STATE - NAME.tex - INIKiln", or "STATE - INIKiln" with no document.
void setConsoleTitle(const std::string& state, const Settings& s);

/// The title text setConsoleTitle sets (for tests and logs).
std::string consoleTitleText(const std::string& state, const Settings& s);

/// The console's window, found once by a temporary unique title; nullptr
/// when it cannot be found (always on POSIX).
void* findConsoleWindow();
