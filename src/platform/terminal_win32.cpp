// The Windows console: attributes, title and window.

#include "platform/terminal.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/unicode_win32.h"

namespace platform {
namespace {

// Taken during static initialisation, before anything is written.
const HANDLE consoleOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);

// The attribute the last change set, for when the screen buffer cannot be
// read (output redirected): the arithmetic still works.
std::atomic<uint16_t> lastAttribute{7};

bool readAttribute(uint16_t* attribute) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(consoleOutput, &info)) return false;
  *attribute = info.wAttributes;
  return true;
}

}  // namespace

void initConsole() {
  ::SetConsoleOutputCP(CP_UTF8);
  ::SetConsoleCP(CP_UTF8);
}

bool colourEnabled() {
  uint16_t a;
  return readAttribute(&a);
}

uint16_t currentConsoleAttribute() {
  uint16_t a;
  if (readAttribute(&a)) return a;
  return lastAttribute.load();
}

void applyConsoleAttribute(uint16_t attribute) {
  std::cout.flush();
  std::fflush(stdout);
  lastAttribute.store(attribute);
  ::SetConsoleTextAttribute(consoleOutput, attribute);
}

void setConsoleTitleText(const std::string& title) { ::SetConsoleTitleW(toWide(title).c_str()); }

void* findConsoleWindowHandle() {
  wchar_t saved[1024] = L"";
  ::GetConsoleTitleW(saved, 1024);
  // A title no other window is likely to have.
  wchar_t unique[64];
  std::swprintf(unique, 64, L"%d/%d", static_cast<int>(::GetTickCount()),
                static_cast<int>(::GetCurrentProcessId()));
  ::SetConsoleTitleW(unique);
  // Give the window system time to apply the new title.
  ::Sleep(40);
  HWND window = ::FindWindowW(nullptr, unique);
  ::SetConsoleTitleW(saved);
  return window;
}

}  // namespace platform

namespace platform {

// The console edits lines itself and keeps no mode of ours, and output
// never has to make room for a prompt line.
void noteSharedTerminalOutput() {}

void restoreTerminalAtExit() {}

void prepareTerminalForStop() {}

void terminalContinued() {}

bool inputIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

}  // namespace platform
