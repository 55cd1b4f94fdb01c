// File systems by their drive type, file stamps from the file's attributes.

#include "platform/file_system.h"

#include <windows.h>

#include <vector>

#include "platform/unicode_win32.h"

namespace platform {

namespace {

bool isUncPath(const std::wstring& path) {
  auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  if (path.size() < 3 || !separator(path[0]) || !separator(path[1])) return false;
  // \\?\UNC\server\share is a share too; \\?\C:\ and \\.\ are not.
  if (path[2] == L'?' || path[2] == L'.')
    return path.size() >= 8 && _wcsnicmp(path.c_str() + 4, L"UNC", 3) == 0 && separator(path[7]);
  return true;
}

}  // namespace

// A share (a UNC path) or a mapped network drive: the server may not
// report changes made by other machines.
std::string untrustedFileSystem(const std::string& directory) {
  const std::wstring path = toWide(directory.empty() ? "." : directory);
  if (isUncPath(path)) return "network share";
  std::vector<wchar_t> root(path.size() + MAX_PATH + 1);
  if (!GetVolumePathNameW(path.c_str(), root.data(), DWORD(root.size()))) return {};
  if (isUncPath(root.data())) return "network share";
  if (GetDriveTypeW(root.data()) == DRIVE_REMOTE) return "network drive";
  return {};
}

FileStamp fileStamp(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(toWide(path).c_str(), GetFileExInfoStandard, &data)) return {};
  FileStamp stamp;
  stamp.exists = true;
  stamp.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  const int64_t ticks = (static_cast<int64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                        data.ftLastWriteTime.dwLowDateTime;
  // 100 ns ticks since 1601; since 1970 the nanoseconds fit.
  constexpr int64_t kTicksTo1970 = 116444736000000000LL;
  stamp.modifiedNs = (ticks - kTicksTo1970) * 100;
  return stamp;
}

}  // namespace platform
