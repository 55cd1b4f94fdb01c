#pragma once
// MD5 (RFC 1321) fingerprints of whole files or of their first N bytes.

#include <cstdint>
#include <string>

class FileDigest {
public:
  void start();
  void update(const uint8_t* bytes, uint32_t length);
  void finish();
  /// Digests the first limit bytes (0xFFFFFFFF: the whole file). false when
  /// the file cannot be opened; the object is then unchanged.
  bool fromFile(const std::string& path, uint32_t limit);

  /// The value of the last finished computation.
  uint8_t digest[16] = {};
  /// False until a computation has finished.
  bool hasValue = false;

private:
  uint32_t state_[4] = {};
  uint32_t count_[2] = {};
  uint8_t block_[64] = {};
};

/// True when the digests differ in any byte, or either never finished.
bool digestsDiffer(const FileDigest& a, const FileDigest& b);
