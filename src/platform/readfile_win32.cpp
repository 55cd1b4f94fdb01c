#include "platform/readfile.h"

#include <windows.h>

#include "platform/files.h"

namespace platform {

SequentialReadFile::~SequentialReadFile() { close(); }

bool SequentialReadFile::open(const std::string& path) {
  close();
  // Read sharing only: while the fingerprint is taken nobody may write or
  // delete the file, and a writer that shares no reading keeps us out.
  HANDLE h = CreateFileW(toFsPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  handle_ = h;
  return true;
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
