// What a directory search tells about links, which only POSIX lets a test
// make without privileges.

#include "platform/dirsearch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "testsupport/support.h"

namespace {

using testing_support::TempDir;
using testing_support::writeFile;

// Covers both bits for each kind of entry: a plain file and folder, a link to each, and a link to
// nothing. The link bit describes the entry itself, the directory bit its target.
TEST(DirectorySearchLinks, ALinkIsWhatItPointsToAndALinkAsWell) {
  namespace fs = std::filesystem;
  TempDir dir;
  writeFile(dir.file("file.tex"), "x");
  fs::create_directory(dir.file("folder"));
  fs::create_directory_symlink(dir.file("folder"), dir.file("linked-folder"));
  fs::create_symlink(dir.file("file.tex"), dir.file("linked-file.tex"));
  // The target "missing" is never created, so following this link fails; it must still be
  // reported, as a link and not a directory.
  fs::create_symlink(dir.file("missing"), dir.file("dangling"));

  // A map, because readdir promises no order.
  std::map<std::string, std::pair<bool, bool>> found;  // directory, link
  platform::DirectorySearch search(dir.path() + "/*");
  platform::DirectoryMatch match;
  while (search.next(match))
    if (match.name != "." && match.name != "..") found[match.name] = {match.isDirectory, match.isLink};
  const std::map<std::string, std::pair<bool, bool>> expected = {
      {"file.tex", {false, false}},       {"folder", {true, false}},
      {"linked-folder", {true, true}},    {"linked-file.tex", {false, true}},
      {"dangling", {false, true}},
  };
  EXPECT_EQ(found, expected);
}

}  // namespace
