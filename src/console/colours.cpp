/*
 * Each colour manipulator goes through applyForeground, which flushes the stream before
 * setConsoleColour merges the new foreground into the attribute reported by the platform layer.
 * Titles are built as text first, then handed to that same layer. The lock and the window handle
 * are kept in function-local statics, so every caller shares them.
 */
#include "console/colours.h"

#include <atomic>

#include "platform/terminal.h"

platform::ConsoleLock& consoleLock() {
  static platform::ConsoleLock lock;
  return lock;
}

namespace {

std::ostream& applyForeground(std::ostream& os, uint16_t foreground) {
  // Text already inserted keeps the old colour.
  os.flush();
  setConsoleColour(foreground, 0xF0);
  return os;
}

}  // namespace

std::ostream& colourBrightRed(std::ostream& os) { return applyForeground(os, 12); }
std::ostream& colourBrightGreen(std::ostream& os) { return applyForeground(os, 10); }
std::ostream& colourNormal(std::ostream& os) { return applyForeground(os, 7); }
std::ostream& colourBrightCyan(std::ostream& os) { return applyForeground(os, 11); }
std::ostream& colourDarkCyan(std::ostream& os) { return applyForeground(os, 3); }
std::ostream& colourYellow(std::ostream& os) { return applyForeground(os, 14); }
std::ostream& colourDarkGrey(std::ostream& os) { return applyForeground(os, 8); }

void setConsoleColour(uint16_t foreground, uint16_t keepMask) {
  // With attribute 0x1E, mask 0xF0 and foreground 12, 0x10 is kept and the result is 0x1C.
  uint16_t attribute = static_cast<uint16_t>((platform::currentConsoleAttribute() & keepMask) | foreground);
  platform::applyConsoleAttribute(attribute);
}

std::string consoleTitleText(const std::string& state, const Settings& s) {
  // The path decides whether a document appears; documentLoaded is not consulted.
  if (!s.documentPath.empty()) return state + " - " + s.documentName + ".tex - " + s.ini + "Kiln";
  return state + " - " + s.ini + "Kiln";
}

void setConsoleTitle(const std::string& state, const Settings& s) {
  platform::setConsoleTitleText(consoleTitleText(state, s));
}

void* findConsoleWindow() {
  // Found once and kept; a failed search is tried again next time.
  static std::atomic<void*> window{nullptr};
  void* found = window.load();
  if (found == nullptr) {
    found = platform::findConsoleWindowHandle();
    window.store(found);
  }
  return found;
}
