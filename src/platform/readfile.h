#pragma once
// Reading a file from its start, for fingerprints: opened for reading
// only, so that nobody can write the file while it is read (Windows shares
// read access only), with the sequential-scan hint.

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

/// An open existing regular file, read front to back. Owns its descriptor
/// or handle.
class SequentialReadFile {
public:
  SequentialReadFile() = default;
  ~SequentialReadFile();
  SequentialReadFile(const SequentialReadFile&) = delete;
  SequentialReadFile& operator=(const SequentialReadFile&) = delete;

  /// Opens an existing file; never creates one. false when it cannot be
  /// opened (missing, a directory, locked by a writer, no permission).
  /// Windows: a writer that holds the file is given a moment to let go.
  bool open(const std::string& path);
  /// The size in bytes, or nullopt when it cannot be had.
  std::optional<uint64_t> size() const;
  /// Reads up to length bytes: the count read, 0 at the end of the file,
  /// -1 on a read error.
  long read(uint8_t* buffer, uint32_t length);
  void close();

private:
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

}  // namespace platform
