#include "platform/files.h"

#include <chrono>
#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include "platform/unicode_win32.h"
#endif

namespace fs = std::filesystem;

namespace platform {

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

bool pathExists(const std::string& path) {
  std::error_code ec;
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

std::optional<int64_t> modificationTime(const std::string& path) {
  std::error_code ec;
  fs::file_time_type t = fs::last_write_time(toFsPath(path), ec);
  if (ec) return std::nullopt;
  auto sys = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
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

unsigned long moveFileReplace(const std::string& from, const std::string& to) {
#ifdef _WIN32
  if (::MoveFileExW(toWide(from).c_str(), toWide(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
    return 0;
  DWORD code = ::GetLastError();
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
  fs::remove(source, copyEc);
  return copyEc ? static_cast<unsigned long>(copyEc.value()) : 0;
#endif
}

bool deleteFile(const std::string& path) {
  std::error_code ec;
  fs::path p = toFsPath(path);
  // Files only: remove() would also take an empty directory.
  if (fs::symlink_status(p, ec).type() == fs::file_type::directory) return false;
  return fs::remove(p, ec) && !ec;
}

bool createDirectory(const std::string& path) {
  std::error_code ec;
  return fs::create_directory(toFsPath(path), ec) && !ec;
}

}  // namespace platform
