/*
 * Wraps Win32 path, environment, registry and file-identity calls behind functions that take and
 * return UTF-8 strings. Text is widened on the way in, passed to the wide API and narrowed on the
 * way out. Failure shows as an empty string, nullopt or false, and lastErrorCode() gives the
 * system's reason. The per-user directories and the viewer lookup build on
 * getEnvironmentVariable(), while isOwnOutputFile() compares open handles instead of names.
 */
#include "platform/system.h"

#include <windows.h>
#include <shlwapi.h>

#include <cstring>
#include <vector>

#include "platform/unicode_win32.h"

namespace platform {

const std::size_t kMaxPath = MAX_PATH;
const char kPathSeparator = '\\';

// The colon counts too, so in "c:doc.tex" the name starts after the drive.
bool isPathSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }

bool isRelativePath(const std::string& path) {
  return ::PathIsRelativeW(toWide(path).c_str()) != FALSE;
}

// Ignores case but compares character by character: "C:\A" equals "c:\a", while "c:/a" or
// "c:\b\..\a" does not. Pass both through fullPath() first if their spelling may differ.
bool samePath(const std::string& a, const std::string& b) {
  std::wstring wa = toWide(a), wb = toWide(b);
  return ::CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(),
                                static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
}

std::string executablePath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::string();
    // A truncated result returns the full buffer size, so only a smaller n is a complete path;
    // otherwise the buffer grows from 260 to 520 and so on.
    if (n < buffer.size()) return toUtf8(std::wstring(buffer.data(), n));
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> getEnvironmentVariable(const std::string& name) {
  std::wstring wname = toWide(name);
  std::vector<wchar_t> buffer(256);
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    DWORD n = ::GetEnvironmentVariableW(wname.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    // Zero means either an empty value or a failure. The error code was cleared before the call,
    // so a stale one cannot make an empty variable look unset.
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < buffer.size()) return toUtf8(std::wstring(buffer.data(), n));
    // When the buffer is too small, n includes the terminator: a 300-character value returns 301,
    // and the next call returns 300, which fits. The loop covers a value that grows in between.
    buffer.resize(n);
  }
}

std::string currentDirectory() {
  DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return std::string();
  std::vector<wchar_t> buffer(n);
  DWORD m = ::GetCurrentDirectoryW(n, buffer.data());
  // The first call counted the terminator, this one does not, so success means m < n. A larger m
  // means another thread changed to a longer directory meanwhile.
  if (m == 0 || m >= n) return std::string();
  return toUtf8(std::wstring(buffer.data(), m));
}

bool setCurrentDirectory(const std::string& path) {
  return ::SetCurrentDirectoryW(toWide(path).c_str()) != FALSE;
}

std::string fullPath(const std::string& path) {
  if (path.empty()) return std::string();
  std::wstring wpath = toWide(path);
  DWORD n = ::GetFullPathNameW(wpath.c_str(), 0, nullptr, nullptr);
  if (n == 0) return std::string();
  std::vector<wchar_t> buffer(n);
  DWORD m = ::GetFullPathNameW(wpath.c_str(), n, buffer.data(), nullptr);
  if (m == 0 || m >= n) return std::string();
  return toUtf8(std::wstring(buffer.data(), m));
}

namespace {

// The default value of an App Paths key, up to its first NUL; nullopt
// when the key does not open or has no readable default value.
std::optional<std::string> appPath(const wchar_t* key) {
  HKEY handle;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS)
    return std::nullopt;
  wchar_t value[MAX_PATH + 1] = L"";
  DWORD type = 0;
  // One character less than the array holds, so a value stored without a terminator still ends in
  // NUL. A longer value makes the query fail and gives nullopt.
  DWORD size = MAX_PATH * sizeof(wchar_t);
  LONG r = ::RegQueryValueExW(handle, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  ::RegCloseKey(handle);
  if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
  value[MAX_PATH] = L'\0';
  return toUtf8(value);
}

}  // namespace

std::string findGsview() {
  if (auto p = appPath(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\gsview32.exe")) return *p;
  if (auto p = appPath(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\gsview64.exe")) return *p;
  auto arch = getEnvironmentVariable("PROCESSOR_ARCHITECTURE");
  // Neither key gave a path, so a fixed location is returned without checking that the file
  // exists.
  if (arch && *arch == "x86") return "c:\\program files\\ghostgum\\gsview\\gsview32.exe";
  return "c:\\program files\\ghostgum\\gsview\\gsview64.exe";
}

namespace {

std::string userDirectory(const char* variable, const std::string& program) {
  const std::optional<std::string> base = getEnvironmentVariable(variable);
  // The code below reads the first character of program and the last of base, so neither may be
  // empty.
  if (!base || base->empty() || program.empty()) return std::string();
  std::string name = program;
  if (name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 'a' + 'A');
  const char last = base->back();
  // With base "D:\data" and program "proofkiln" this gives "D:\data\Proofkiln". The directory is
  // not created.
  return *base + (last == '\\' || last == '/' ? "" : "\\") + name;
}

}  // namespace

std::string userStateDirectory(const std::string& program) {
  return userDirectory("LOCALAPPDATA", program);
}

std::string userConfigDirectory(const std::string& program) {
  return userDirectory("APPDATA", program);
}

// Call it straight after the failure, since later system calls on this thread may overwrite the
// code.
unsigned long lastErrorCode() { return ::GetLastError(); }

}  // namespace platform

namespace platform {

namespace {

// Which file a handle is open on: its volume and its number there. Wine
// gives no BY_HANDLE_FILE_INFORMATION for a standard handle inherited from
// a Unix shell ("proofkiln doc.tex > log.txt" run from bash), but it
// answers FileIdInfo, there without the volume (0). FileIdInfo exists from
// Windows 8 on; the build targets Windows 7, so it is declared here.
struct FileIdentity {
  ULONGLONG volume = 0;  // 0: not known
  BYTE id[16] = {};
};

struct FileIdInformation {
  ULONGLONG VolumeSerialNumber;
  BYTE FileId[16];
};
constexpr auto kFileIdInfo = static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);

bool fileIdInfo(HANDLE h, FileIdentity& out) {
  FileIdInformation info;
  if (!GetFileInformationByHandleEx(h, kFileIdInfo, &info, sizeof info)) return false;
  out.volume = info.VolumeSerialNumber;
  std::memcpy(out.id, info.FileId, sizeof out.id);
  return true;
}

bool fileIndex(HANDLE h, FileIdentity& out) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return false;
  out.volume = info.dwVolumeSerialNumber;
  const ULONGLONG index = (ULONGLONG(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  // Fills only the first 8 of the 16 bytes; the rest keep their initial zeros, so sameFile() can
  // compare the whole array.
  std::memcpy(out.id, &index, sizeof index);
  return true;
}

// Both handles are asked the same way, since the two ways number files
// differently; a volume that one of them does not know is not compared.
bool sameFile(HANDLE a, HANDLE b) {
  FileIdentity x, y;
  // If the index works for just one handle, both are asked again through fileIdInfo(), which
  // overwrites volume and all 16 bytes, so no mixed identity is compared.
  if (!(fileIndex(a, x) && fileIndex(b, y)) && !(fileIdInfo(a, x) && fileIdInfo(b, y))) return false;
  if (x.volume != 0 && y.volume != 0 && x.volume != y.volume) return false;
  return std::memcmp(x.id, y.id, sizeof x.id) == 0;
}

}  // namespace

bool isOwnOutputFile(const std::string& path) {
  // Asks for attributes only and shares everything, so a file already open for writing can still
  // be opened. The backup flag lets directories open as well, and nothing is created.
  HANDLE file = CreateFileW(toWide(path).c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool own = false;
  for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE out = GetStdHandle(which);
    // Consoles and pipes are not disk files and are skipped; a process without standard handles
    // gets null here.
    if (out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) == FILE_TYPE_DISK &&
        sameFile(out, file)) {
      own = true;
      break;
    }
  }
  CloseHandle(file);
  return own;
}

}  // namespace platform
