#include "platform/cmdsplit.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/unicode_win32.h"

namespace platform {

std::vector<std::string> splitCommandLine(const std::string& commandLine) {
  std::vector<std::string> words;
  // CommandLineToArgvW would answer an empty line with this program's path.
  if (commandLine.empty()) return words;
  int count = 0;
  LPWSTR* argv = ::CommandLineToArgvW(toWide(commandLine).c_str(), &count);
  if (argv == nullptr) return words;
  for (int i = 0; i < count; ++i) words.push_back(toUtf8(argv[i]));
  ::LocalFree(argv);
  return words;
}

}  // namespace platform
