#include "platform/shell.h"

#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <vector>

#include "platform/unicode_win32.h"

namespace platform {

namespace {

// EnumThreadWindows callback: the child of class "gsview_img_class" of a
// window of class "gsview_class". Goes on through every window of the
// thread, so the last main window found wins.
BOOL CALLBACK findGsviewWindow(HWND window, LPARAM found) {
  wchar_t className[31] = {};
  if (::GetClassNameW(window, className, 31) > 0 && std::wcscmp(className, L"gsview_class") == 0)
    *reinterpret_cast<HWND*>(found) = ::FindWindowExW(window, nullptr, L"gsview_img_class", nullptr);
  return TRUE;
}

}  // namespace

unsigned long shellOpen(const std::string& verb, const std::string& file,
                        const std::string& directory) {
  const std::wstring wideVerb = toWide(verb);
  const std::wstring wideFile = toWide(file);
  const std::wstring wideDirectory = toWide(directory);
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof info;
  info.fMask = 0;
  info.hwnd = nullptr;
  info.lpVerb = verb.empty() ? nullptr : wideVerb.c_str();
  info.lpFile = wideFile.c_str();
  info.lpParameters = nullptr;
  info.lpDirectory = directory.empty() ? nullptr : wideDirectory.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (::ShellExecuteExW(&info)) return 0;
  return ::GetLastError();
}

unsigned long startDetached(const std::string& commandLine, bool newConsole,
                            DetachedProcess* process, std::string* shownCommandLine) {
  if (process) *process = {};
  if (shownCommandLine) *shownCommandLine = commandLine;
  // CreateProcessW may write into the command line.
  std::wstring wide = toWide(commandLine);
  std::vector<wchar_t> writable(wide.begin(), wide.end());
  writable.push_back(L'\0');
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  if (!::CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE,
                        newConsole ? CREATE_NEW_CONSOLE : 0, nullptr, nullptr, &startup, &info))
    return ::GetLastError();
  ::CloseHandle(info.hProcess);
  ::CloseHandle(info.hThread);
  if (process) {
    process->processId = info.dwProcessId;
    process->threadId = info.dwThreadId;
  }
  return 0;
}

void* findViewerWindow(const DetachedProcess& viewer) {
  if (viewer.threadId == 0) return nullptr;
  HWND found = nullptr;
  ::EnumThreadWindows(viewer.threadId, findGsviewWindow, reinterpret_cast<LPARAM>(&found));
  return found;
}

void sendViewerRefresh(const DetachedProcess& viewer, void* window) {
  if (viewer.processId == 0 || window == nullptr) return;
  // F5 key-down: repeat count 1, scan code 63, previous-state and
  // transition bits set. Posted, so a hung viewer cannot stall the build.
  ::PostMessageW(static_cast<HWND>(window), WM_KEYDOWN, VK_F5, static_cast<LPARAM>(0xC03F0001));
}

}  // namespace platform
