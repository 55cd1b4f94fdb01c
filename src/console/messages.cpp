/*
 * Messages reach the console in two ways: writeColoured waits for the console lock, while tryPrint
 * gives up at once if another thread holds it. The fixed messages use the first, the reprinted
 * prompt the second.
 */
#include "console/messages.h"

#include <iostream>
#include <mutex>

#include "platform/terminal_prompt.h"

void writeColoured(std::ostream& os, ColourManipulator colour, const std::string& text,
                   bool resetColour) {
  // Held from colour change to flush, so no other lock holder's text lands in this colour.
  ConsoleGuard guard(consoleLock());
  os << colour << text;
  if (resetColour) os << colourNormal;
  os << std::flush;
}

void tryPrint(ColourManipulator colour, const std::string& text) {
  std::unique_lock<platform::ConsoleLock> lock(consoleLock(), std::try_to_lock);
  if (!lock.owns_lock()) return;
  std::cout << colour << text << colourDarkCyan << std::flush;
}

void reprintPrompt(const std::string& text) {
  if (platform::TerminalPrompt::available()) return;
  tryPrint(colourDarkCyan, text);
}

void printNoDocument() {
  writeColoured(std::cout, colourBrightRed, "You first need to load a .tex file!\n");
}

bool documentThere(const Settings& s) {
  if (s.documentLoaded) return true;
  printNoDocument();
  return false;
}

void printStartFailure(long long code, const std::string& commandLine) {
  writeColoured(std::cout, colourBrightRed,
                "CreateProcess failed (" + std::to_string(code) + ") : " + commandLine + ".\n");
}
