#include "platform/readfile.h"

#include <windows.h>

#include <chrono>
#include <filesystem>

#include "platform/files.h"

namespace platform {

SequentialReadFile::~SequentialReadFile() { close(); }

namespace {

// A change notification comes with the write, not with the close, so the
// writer often still holds the file when it is read here; nothing tells
// when it lets go. It is given this long before the file counts as one
// that cannot be opened, or the edit would be taken for no change at all.
constexpr auto kWriterGrace = std::chrono::milliseconds(2000);
constexpr DWORD kRetryMs = 10;

}  // namespace

bool SequentialReadFile::open(const std::string& path) {
  close();
  const std::filesystem::path name = toFsPath(path);
  const auto deadline = std::chrono::steady_clock::now() + kWriterGrace;
  for (;;) {
    // Read sharing only: while the fingerprint is taken nobody may write
    // or delete the file; a writer that holds it keeps us out.
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      handle_ = h;
      return true;
    }
    if (GetLastError() != ERROR_SHARING_VIOLATION || std::chrono::steady_clock::now() >= deadline)
      return false;
    Sleep(kRetryMs);
  }
}

std::optional<uint64_t> SequentialReadFile::size() const {
  LARGE_INTEGER size;
  if (handle_ == nullptr || !GetFileSizeEx(static_cast<HANDLE>(handle_), &size)) {
    return std::nullopt;
  }
  return uint64_t(size.QuadPart);
}

long SequentialReadFile::read(uint8_t* buffer, uint32_t length) {
  if (handle_ == nullptr) return -1;
  DWORD got = 0;
  if (!ReadFile(static_cast<HANDLE>(handle_), buffer, length, &got, nullptr)) return -1;
  return long(got);
}

void SequentialReadFile::close() {
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

}  // namespace platform
