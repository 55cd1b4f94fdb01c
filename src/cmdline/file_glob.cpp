/*
 * Expands plain names and wildcard patterns into a list held in two malloc blocks, one of packed
 * characters and one of index slots. An addition first turns the slots into offsets, then makes
 * room in both blocks and copies the text in. Reading turns the slots into pointers and hands out
 * the index itself as a string array.
 */
#include "cmdline/file_glob.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/dirsearch.h"

static_assert(sizeof(const char*) == sizeof(std::size_t),
              "files() hands out the index slots as an array of pointers");

namespace {

unsigned char asciiLower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// ASCII letters without regard to case, every other byte by its value; no
// locale is involved.
bool lessIgnoringCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const unsigned char x = asciiLower(static_cast<unsigned char>(*a));
    const unsigned char y = asciiLower(static_cast<unsigned char>(*b));
    // A zero byte in both ends the loop; in one alone it makes the shorter string sort first.
    if (x != y || x == 0) return x < y;
  }
}

// The capacity after growing: start at `first`, then double until `need`
// is below it. 0 when that cannot be represented.
std::size_t grownCapacity(std::size_t capacity, std::size_t first, std::size_t need) {
  // With capacity 0, first 1024 and need 3000 this gives 1024, 2048 and then 4096.
  if (capacity == 0) capacity = first;
  else if (capacity > std::numeric_limits<std::size_t>::max() / 2) return 0;
  else capacity *= 2;
  while (need >= capacity) {
    if (capacity > std::numeric_limits<std::size_t>::max() / 2) return 0;
    capacity *= 2;
  }
  return capacity;
}

}  // namespace

FileGlob::FileGlob(bool filesOnly) : filesOnly_(filesOnly) {}

FileGlob::~FileGlob() {
  std::free(index_);
  std::free(buffer_);
}

void FileGlob::useOffsets() {
  if (!indexHoldsPointers_) return;
  // Must run before a realloc moves the text, while the pointers still lead into buffer_.
  for (std::size_t k = 0; k < count_; ++k)
    index_[k].offset = static_cast<std::size_t>(index_[k].pointer - buffer_);
  indexHoldsPointers_ = false;
}

void FileGlob::usePointers() {
  if (indexHoldsPointers_) return;
  for (std::size_t k = 0; k < count_; ++k) index_[k].pointer = buffer_ + index_[k].offset;
  indexHoldsPointers_ = true;
}

bool FileGlob::reserve(std::size_t textLength) {
  if (count_ + 1 >= indexCapacity_) {
    const std::size_t capacity = grownCapacity(indexCapacity_, 32, count_ + 1);
    if (capacity == 0 || capacity > std::numeric_limits<std::size_t>::max() / sizeof(Slot))
      return false;
    // Kept in a local because a failed realloc leaves the old block allocated, and index_ must go
    // on owning it.
    void* grown = std::realloc(index_, capacity * sizeof(Slot));
    if (!grown) return false;
    index_ = static_cast<Slot*>(grown);
    indexCapacity_ = capacity;
  }
  // Compared by subtraction so that the sum on the next line cannot wrap.
  if (textLength > std::numeric_limits<std::size_t>::max() - bufferUsed_ - 1) return false;
  const std::size_t need = bufferUsed_ + textLength + 1;
  if (need >= bufferCapacity_) {
    const std::size_t capacity = grownCapacity(bufferCapacity_, 1024, need);
    if (capacity == 0) return false;
    void* grown = std::realloc(buffer_, capacity);
    if (!grown) return false;
    buffer_ = static_cast<char*>(grown);
    bufferCapacity_ = capacity;
  }
  return true;
}

int FileGlob::append(const std::string& text, bool isDirectory) {
  // A directory left out still counts as success, so add can return GlobOk without a new entry.
  if (filesOnly_ && isDirectory) return GlobOk;
  // The list is read through int counts and indices.
  if (count_ + 1 >= static_cast<std::size_t>(INT_MAX) || !reserve(text.size()))
    return GlobOutOfMemory;
  std::memcpy(buffer_ + bufferUsed_, text.c_str(), text.size() + 1);
  index_[count_].offset = bufferUsed_;
  bufferUsed_ += text.size() + 1;
  ++count_;
  return GlobOk;
}

int FileGlob::add(const char* pattern) {
  useOffsets();
  const std::string text = pattern ? pattern : "";
  if (text.find_first_of("*?") == std::string::npos) {
    bool isDirectory = false;
    if (!platform::readAttributes(text, isDirectory)) return GlobNoMatch;
    return append(text, isDirectory);
  }

  platform::DirectorySearch search(text);
  platform::DirectoryMatch match;
  if (!search.next(match)) return GlobNoMatch;
  const std::size_t first = count_;
  int result = GlobOk;
  // The first match is already in hand from the test above, hence the check at the end.
  do {
    result = append(search.directoryPart() + match.name, match.isDirectory);
  } while (result == GlobOk && search.next(match));
  // Only this pattern's slots move; the text stays where it is. This also runs after a failed
  // append, so the matches already stored are in order.
  if (count_ - first > 1) {
    const char* base = buffer_;
    std::sort(index_ + first, index_ + count_, [base](const Slot& a, const Slot& b) {
      return lessIgnoringCase(base + a.offset, base + b.offset);
    });
  }
  return result;
}

int FileGlob::addAll(int count, char* const* patterns) {
  for (int k = 0; k < count; ++k)
    if (const int result = add(patterns[k])) return result;
  return GlobOk;
}

int FileGlob::count() const { return static_cast<int>(count_); }

const char* const* FileGlob::files() {
  usePointers();
  // A union and its members share their address, so each slot now reads as
  // the pointer it holds.
  return reinterpret_cast<const char* const*>(index_);
}

std::vector<std::string> FileGlob::entries() {
  // Before the first addition this is null, and the empty range gives an empty vector.
  const char* const* list = files();
  return std::vector<std::string>(list, list + count_);
}
