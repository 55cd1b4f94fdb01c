/*
 * Reads, examines, copies, moves and deletes files named by UTF-8 strings, through std::filesystem
 * or, where its Windows behaviour does not fit, through Win32 calls. A path is converted by
 * toFsPath() or toWide() just before it reaches the system, and errors come back through an
 * error_code or a Win32 result. No state is kept between calls. copyFileAsNew() is built from the
 * other operations here, and its steps depend on their order.
 */
#include "platform/files.h"

#include <chrono>
#include <fstream>
#include <memory>
#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include "platform/unicode_win32.h"
#endif

namespace fs = std::filesystem;

namespace platform {

// On Windows a path built straight from a narrow string would be read in the system's code page,
// hence the detour through UTF-16. On POSIX the bytes are taken as they are.
fs::path toFsPath(const std::string& utf8) {
#ifdef _WIN32
  return fs::path(toWide(utf8));
#else
  return fs::path(utf8);
#endif
}

std::string fromFsPath(const fs::path& path) {
#ifdef _WIN32
  return toUtf8(path.native());
#else
  return path.native();
#endif
}

std::string readWholeFile(const std::string& path) {
  std::ifstream in(toFsPath(path), std::ios::binary);
  // An empty file gives the same result, so a caller that must tell the two apart needs
  // isRegularFile() or the like.
  if (!in) return {};
  // Read through the stream, not its buffer: a read error (a directory in
  // the file's place) then only ends the text instead of throwing.
  std::string text;
  char buffer[16384];
  // The last, short block makes read() fail but still leaves its bytes in gcount(). A file of
  // 20000 bytes gives 16384, then 3616 with the stream failed, then 0, which ends the loop.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
  return text;
}

bool pathExists(const std::string& path) {
  std::error_code ec;
  // Links are followed: one whose target is missing does not exist by this test.
  return fs::exists(toFsPath(path), ec);
}

bool isDirectory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(toFsPath(path), ec);
}

bool isRegularFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(toFsPath(path), ec);
}

#ifdef _WIN32
namespace {

// FILETIME counts 100 ns ticks from 1601; these are the ticks up to 1970.
constexpr int64_t kTicksTo1970 = 116444736000000000LL;

}  // namespace
#endif

std::optional<std::chrono::nanoseconds> modificationTime(const std::string& path) {
#ifdef _WIN32
  // The MinGW library's last_write_time goes through _wstat64 and keeps
  // whole seconds only.
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(toWide(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  const int64_t ticks = (static_cast<int64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                        data.ftLastWriteTime.dwLowDateTime;
  return std::chrono::nanoseconds((ticks - kTicksTo1970) * 100);
#else
  std::error_code ec;
  fs::file_time_type t = fs::last_write_time(toFsPath(path), ec);
  if (ec) return std::nullopt;
  // The epoch of file_clock is up to the library, so the time must be converted before it can
  // count from 1970.
  const auto sys = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch());
#endif
}

bool setModificationTime(const std::string& path, std::chrono::nanoseconds sinceEpoch) {
#ifdef _WIN32
  // Anything below 100 ns is cut off: 250 ns after 1970 becomes 2 ticks and reads back as 200 ns.
  const int64_t ticks = sinceEpoch.count() / 100 + kTicksTo1970;
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks & 0xffffffffLL);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  // OPEN_EXISTING keeps a missing file from being created, and the backup flag is what lets a
  // directory be opened too.
  HANDLE h = ::CreateFileW(toWide(path).c_str(), FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // Only after the check above: unique_ptr skips a null pointer, but would pass
  // INVALID_HANDLE_VALUE to CloseHandle.
  const std::unique_ptr<void, decltype(&::CloseHandle)> owner(h, &::CloseHandle);
  return ::SetFileTime(h, nullptr, nullptr, &time) != FALSE;
#else
  std::error_code ec;
  const std::chrono::sys_time<std::chrono::nanoseconds> sys(sinceEpoch);
  fs::last_write_time(toFsPath(path), std::chrono::file_clock::from_sys(sys), ec);
  return !ec;
#endif
}

bool copyFileReplace(const std::string& from, const std::string& to) {
#ifdef _WIN32
  // The MinGW library's copy_file refuses to replace an existing file.
  return ::CopyFileW(toWide(from).c_str(), toWide(to).c_str(), FALSE) != FALSE;
#else
  std::error_code ec;
  return fs::copy_file(toFsPath(from), toFsPath(to), fs::copy_options::overwrite_existing, ec) && !ec;
#endif
}

bool copyFileAsNew(const std::string& from, const std::string& to) {
  // This must come before the deletion, or a missing source would cost the caller the old
  // destination.
  if (!isRegularFile(from)) return false;
  // The result is ignored on purpose: false is normal when there is no destination yet, and if one
  // could not be deleted, the copy still tries to overwrite it.
  deleteFile(to);
  return copyFileReplace(from, to);
}

unsigned long moveFileReplace(const std::string& from, const std::string& to) {
#ifdef _WIN32
  if (::MoveFileExW(toWide(from).c_str(), toWide(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
    return 0;
  DWORD code = ::GetLastError();
  // 0 means success to the caller, so a failure without a code needs some other value.
  return code != 0 ? code : ERROR_GEN_FAILURE;
#else
  std::error_code ec;
  fs::path source = toFsPath(from), target = toFsPath(to);
  fs::rename(source, target, ec);
  if (!ec) return 0;
  if (ec != std::errc::cross_device_link) return static_cast<unsigned long>(ec.value());
  // Another file system: copy, and drop the source only once the copy is
  // complete, so that a failure loses nothing.
  std::error_code copyEc;
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, copyEc);
  if (copyEc) return static_cast<unsigned long>(copyEc.value());
  // If this fails, the result is an error although the target is complete; both files then exist.
  fs::remove(source, copyEc);
  return copyEc ? static_cast<unsigned long>(copyEc.value()) : 0;
#endif
}

bool deleteFile(const std::string& path) {
  std::error_code ec;
  // symlink_status() does not follow links, so a link to a directory passes this check and only
  // the link itself is removed.
  fs::path p = toFsPath(path);
  // Files only: remove() would also take an empty directory.
  if (fs::symlink_status(p, ec).type() == fs::file_type::directory) return false;
  return fs::remove(p, ec) && !ec;
}

bool createDirectory(const std::string& path) {
  std::error_code ec;
  return fs::create_directory(toFsPath(path), ec) && !ec;
}

bool createDirectories(const std::string& path) {
  std::error_code ec;
  const fs::path p = toFsPath(path);
  // The error is not looked at: the test below overwrites ec and alone decides, which also covers
  // a directory that was there before.
  fs::create_directories(p, ec);
  return fs::is_directory(p, ec);
}

}  // namespace platform
