#pragma once
// Expanding file arguments with "*" and "?" into a list of names.

#include <cstddef>
#include <string>
#include <vector>

enum GlobResult : int { GlobOk = 0, GlobOutOfMemory = -1, GlobNoMatch = -2 };

class FileGlob {
public:
  explicit FileGlob(bool filesOnly);
  ~FileGlob();
  FileGlob(const FileGlob&) = delete;
  FileGlob& operator=(const FileGlob&) = delete;

  int add(const char* pattern);
  int addAll(int count, char* const* patterns);
  int count() const;
  /// The entries in list order; valid until the next add or destruction.
  const char* const* files();

  /// Convenience copy of the entries.
  std::vector<std::string> entries();

private:
  // One character buffer and one index array, as offsets while adding and
  // pointers while reading. Left to the implementation.
  bool filesOnly_;
  char* buffer_ = nullptr;
  std::size_t bufferUsed_ = 0, bufferCapacity_ = 0;
  union Slot { std::size_t offset; const char* pointer; };
  Slot* index_ = nullptr;
  int count_ = 0, indexCapacity_ = 0;
  bool indexHoldsPointers_ = false;
};
