#include "cmdline/file_glob.h"

FileGlob::FileGlob(bool filesOnly) : filesOnly_(filesOnly) {}
FileGlob::~FileGlob() {}
int FileGlob::add(const char*) { return GlobNoMatch; }
int FileGlob::addAll(int count, char* const* patterns) {
  for (int i = 0; i < count; ++i)
    if (int r = add(patterns[i])) return r;
  return 0;
}
int FileGlob::count() const { return count_; }
const char* const* FileGlob::files() { return nullptr; }
std::vector<std::string> FileGlob::entries() { return {}; }
