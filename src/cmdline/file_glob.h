#pragma once
// Expanding file arguments with "*" and "?" into a list of names.

#include <cstddef>
#include <string>
#include <vector>

enum GlobResult : int { GlobOk = 0, GlobOutOfMemory = -1, GlobNoMatch = -2 };

/// The list of names that file arguments expand to, in the order of the
/// arguments; the matches of one wildcard argument come sorted without
/// regard to ASCII case. With filesOnly, directories are left out.
class FileGlob {
public:
  explicit FileGlob(bool filesOnly);
  ~FileGlob();
  FileGlob(const FileGlob&) = delete;
  FileGlob& operator=(const FileGlob&) = delete;

  /// Adds one plain name (which must exist) or the matches of one wildcard
  /// pattern (at least one). GlobOk, GlobNoMatch or GlobOutOfMemory; the
  /// entries added before a failure stay.
  int add(const char* pattern);
  /// Adds the patterns in order, stopping at the first failure.
  int addAll(int count, char* const* patterns);
  int count() const;
  /// The entries in list order; valid until the next add or destruction.
  const char* const* files();

  /// Convenience copy of the entries.
  std::vector<std::string> entries();

private:
  int append(const std::string& text, bool isDirectory);
  bool reserve(std::size_t textLength);
  void useOffsets();
  void usePointers();

  // One character buffer holds every entry with its terminator; the index
  // holds offsets into it while adding (the buffer may move when it grows)
  // and pointers while the entries are read.
  bool filesOnly_;
  char* buffer_ = nullptr;
  std::size_t bufferUsed_ = 0, bufferCapacity_ = 0;
  union Slot { std::size_t offset; const char* pointer; };
  Slot* index_ = nullptr;
  std::size_t count_ = 0, indexCapacity_ = 0;
  bool indexHoldsPointers_ = false;
};
