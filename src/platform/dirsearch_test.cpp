/*
 * Tests the wildcard matcher on its own, then directory searches over temporary folders, then the
 * reading of a path's attributes. The search tests go through searchAll, which drains a search and
 * sorts the result, so that they do not depend on the order the system delivers.
 */
#include "platform/dirsearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testsupport/support.h"

namespace {

using testing_support::TempDir;
using testing_support::writeFile;

TEST(WildcardMatch, StarsQuestionMarksAndLiterals) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"*", "", true},
      {"*", "anything", true},
      {"*", ".", true},
      {"?", "", false},
      {"?", "a", true},
      {"?", "ab", false},
      {"*.tex", "main.tex", true},
      {"*.tex", "main.tex.bak", false},
      {"*.tex", ".tex", true},
      {"*.tex", "main.TEX", false},
      {"chap*.tex", "chapter1.tex", true},
      {"chap*.tex", "chap.tex", true},
      {"chap*.tex", "xchap1.tex", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYcZ", false},
      {"**a", "bba", true},
      {"*?", "", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"*x*", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaay", false},
      {"?ber", "\xc3\xbc" "ber", true},          // one "?" for a two-byte character
      {"??ber", "\xc3\xbc" "ber", false},
      {"?", "\xe2\x82\xac", true},                // three bytes, one character
      {"*\xc3\xa9", "caf\xc3\xa9", true},
      {"caf?", "caf\xc3\xa9", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.matches, platform::wildcardMatch(c.pattern, c.name))
        << "'" << c.pattern << "' against '" << c.name << "'";
}

// Collects what a search delivers, sorted by name.
std::vector<platform::DirectoryMatch> searchAll(const std::string& pattern) {
  platform::DirectorySearch search(pattern);
  std::vector<platform::DirectoryMatch> found;
  platform::DirectoryMatch m;
  while (search.next(m)) found.push_back(m);
  // One call beyond the end: it must return false again and not touch a directory already closed.
  EXPECT_FALSE(search.next(m)) << "a finished search stays finished";
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  return found;
}

TEST(DirectorySearch, ReportsNamesWithTheirDirectoryBit) {
  TempDir dir;
  writeFile(dir.file("a.tex"), "x");
  writeFile(dir.file("b.sty"), "x");
  // This file lies one level down and must not appear in the listing of the parent, since a search
  // does not descend.
  writeFile(dir.file("sub/c.tex"), "x");

  const auto all = searchAll(dir.path() + "/*");
  std::vector<std::string> names;
  for (const auto& m : all) names.push_back(m.name + (m.isDirectory ? "/" : ""));
  // "." and ".." match "*" like other names and come first, as a dot sorts before the letters.
  EXPECT_EQ((std::vector<std::string>{"./", "../", "a.tex", "b.sty", "sub/"}), names);

  const auto tex = searchAll(dir.path() + "/*.tex");
  ASSERT_EQ(1u, tex.size());
  EXPECT_EQ("a.tex", tex[0].name);
  EXPECT_FALSE(tex[0].isDirectory);

  EXPECT_EQ(1u, searchAll(dir.path() + "/sub/?.tex").size());
  EXPECT_TRUE(searchAll(dir.path() + "/*.xyz").empty());
  // A directory that cannot be opened gives an empty search, not an error.
  EXPECT_TRUE(searchAll(dir.path() + "/missing/*").empty());
  // Nothing follows the separator, so the name pattern is empty and matches nothing, though the
  // directory exists.
  EXPECT_TRUE(searchAll(dir.path() + "/").empty());
}

TEST(DirectorySearch, DirectoryPartIsThePatternUpToItsLastSeparator) {
  EXPECT_EQ("", platform::DirectorySearch("*.tex").directoryPart());
  EXPECT_EQ("chap/", platform::DirectorySearch("chap/*.tex").directoryPart());
  EXPECT_EQ("a/b/", platform::DirectorySearch("a/b/x?").directoryPart());
  EXPECT_EQ("/", platform::DirectorySearch("/*").directoryPart());
}

TEST(DirectorySearch, ReadAttributesTellsFilesFromFolders) {
  TempDir dir;
  writeFile(dir.file("a.tex"), "x");
  // Starts as true so that the false expected below can only come from the call.
  bool isDirectory = true;
  ASSERT_TRUE(platform::readAttributes(dir.file("a.tex"), isDirectory));
  EXPECT_FALSE(isDirectory);
  ASSERT_TRUE(platform::readAttributes(dir.path(), isDirectory));
  EXPECT_TRUE(isDirectory);
  // For a missing or empty path only the return value counts; isDirectory is not to be relied on
  // then.
  EXPECT_FALSE(platform::readAttributes(dir.file("nope"), isDirectory));
  EXPECT_FALSE(platform::readAttributes("", isDirectory));
}

}  // namespace
