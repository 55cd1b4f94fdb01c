// A stand-in for the PostScript/PDF viewer, started as "pk_viewer FILE".
// It records what it is told into FILE.viewer-log, one line each:
//   "ready PID"            once it can be told to refresh
//   "refresh"              for each SIGHUP (POSIX)
//   "keydown KEY LPARAM"   for each WM_KEYDOWN to its image window (Windows;
//                          KEY decimal, LPARAM hexadecimal)
//   "no window ERROR"      when its windows cannot be made (Windows without
//                          a display driver)
// It ends by itself as soon as the log file is removed (the test's
// temporary directory goes), on SIGTERM / WM_CLOSE, or after five minutes.

#include <cstdio>
#include <string>

namespace {

std::string logPath;

void logLine(const std::string& line) {
  if (FILE* f = std::fopen(logPath.c_str(), "a")) {
    std::fputs((line + "\n").c_str(), f);
    std::fclose(f);
  }
}

bool logStillThere() {
  if (FILE* f = std::fopen(logPath.c_str(), "r")) {
    std::fclose(f);
    return true;
  }
  return false;
}

constexpr int kPollMs = 200;
constexpr int kMaxPolls = 5 * 60 * 1000 / kPollMs;

}  // namespace

#ifdef _WIN32
#include <windows.h>

namespace {

LRESULT CALLBACK imageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_KEYDOWN) {
    char line[64];
    std::snprintf(line, sizeof line, "keydown %u %lx", static_cast<unsigned>(wParam),
                  static_cast<unsigned long>(lParam));
    logLine(line);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

int polls = 0;

LRESULT CALLBACK mainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_TIMER:
      if (!logStillThere() || ++polls > kMaxPolls) DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  logPath = std::string(argv[1]) + ".viewer-log";
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW mainClass = {};
  mainClass.lpfnWndProc = mainProc;
  mainClass.hInstance = instance;
  mainClass.lpszClassName = L"gsview_class";
  WNDCLASSW imageClass = {};
  imageClass.lpfnWndProc = imageProc;
  imageClass.hInstance = instance;
  imageClass.lpszClassName = L"gsview_img_class";
  if (!RegisterClassW(&mainClass) || !RegisterClassW(&imageClass)) return 3;
  HWND main = CreateWindowW(L"gsview_class", L"viewer", WS_OVERLAPPEDWINDOW, 0, 0, 200, 200,
                            nullptr, nullptr, instance, nullptr);
  HWND image = main ? CreateWindowW(L"gsview_img_class", L"", WS_CHILD, 0, 0, 100, 100, main,
                                    nullptr, instance, nullptr)
                    : nullptr;
  if (!image) {
    logLine("no window " + std::to_string(GetLastError()));
    return 4;
  }
  SetTimer(main, 1, kPollMs, nullptr);
  logLine("ready " + std::to_string(GetCurrentProcessId()));
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

#else
#include <csignal>
#include <ctime>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  logPath = std::string(argv[1]) + ".viewer-log";
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGTERM);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  logLine("ready " + std::to_string(getpid()));
  const timespec poll = {0, kPollMs * 1000000L};
  for (int i = 0; i < kMaxPolls; ++i) {
    const int sig = sigtimedwait(&set, nullptr, &poll);
    if (sig == SIGHUP) logLine("refresh");
    if (sig == SIGTERM) break;
    if (!logStillThere()) break;
  }
  return 0;
}
#endif
