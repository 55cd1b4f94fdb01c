// The dependency-file reader: the engine writes these lists from whatever
// names a document \inputs, so their lines are outside input. The input
// is the file's contents. It is written into an anonymous memory file once
// per run and read through its /proc/self/fd name, so nothing touches the
// disk.
//
// Beyond "no crash": the reader adds at most one entry per line; every
// entry is absolute, its file-name part lies inside it and holds no
// separator; reading the same file twice gives the same entries again; and
// the display form of an entry (relativePath) resolves back to it.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "watch/dependency_list.h"

namespace {

const std::string kBase = "/home/author/papers/thesis/";

void check(bool condition, const char* what, const std::string& detail) {
  if (condition) return;
  std::fprintf(stderr, "dependency file: %s\n  entry: [%s]\n", what, detail.c_str());
  std::abort();
}

/// The memory file the contents are written to; made on first use.
int memoryFile() {
  static const int fd = [] {
    const int f = memfd_create("pk-fuzz-dep", 0);
    if (f < 0) {
      std::perror("memfd_create");
      std::abort();
    }
    return f;
  }();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memoryFile();
  if (ftruncate(fd, 0) != 0) std::abort();
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);

  PathList list;
  readDependencyFile(path, list, kBase);
  const size_t lines =
      static_cast<size_t>(std::count(data, data + size, static_cast<uint8_t>('\n'))) + 1;
  check(list.size() <= lines, "no more entries than lines", "");

  for (const PathEntry& entry : list) {
    check(!entry.path.empty() && entry.path[0] == '/', "an entry is an absolute path", entry.path);
    check(entry.namePart <= entry.path.size(), "the name part lies inside the path", entry.path);
    const std::string name = entry.path.substr(entry.namePart);
    check(name.find('/') == std::string::npos, "the name part holds no separator", entry.path);
    // The display form leads back to the entry, for every path in normal
    // form (an absolute line is kept as written, "//" and ".." included).
    const std::string shown = relativePath(entry.path, kBase);
    const bool normal = entry.path.find("//") == std::string::npos &&
                        entry.path.find("/..") == std::string::npos && entry.path.back() != '/';
    if (normal && shown != ".")
      check(absolutePath(shown, kBase) == entry.path, "the display form leads back", entry.path);
  }

  PathList again;
  readDependencyFile(path, again, kBase);
  check(again == list, "the same file gives the same entries", "");
  return 0;
}
