/*
 * Checks the POSIX path rules, the lexical full path and the PATH search. The search test builds a
 * temporary tree in which gv is a plain file, a directory or an executable, then points PATH at
 * parts of it through ScopedPath. Each ScopedPath sits in a block of its own, so its destructor
 * restores PATH before the next one saves it.
 */
#include "platform/system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "testsupport/support.h"

using namespace platform;

TEST(SystemPosix, PathRules) {
  // Windows drive and share names count as relative here, since only a leading slash makes a path
  // absolute.
  struct Case {
    const char* path;
    bool relative;
  } cases[] = {{"/abs/doc.tex", false}, {"/", false}, {"doc.tex", true},
               {"./doc.tex", true},             {"../x", true}, {"c:\\doc.tex", true},
               {"\\\\server\\share", true},     {"", true}};
  for (const Case& c : cases) EXPECT_EQ(isRelativePath(c.path), c.relative) << c.path;
  EXPECT_EQ(kPathSeparator, '/');
  EXPECT_FALSE(isPathSeparator('\\'));
  EXPECT_FALSE(isPathSeparator(':'));
  EXPECT_TRUE(samePath("/a/Doc.tex", "/a/Doc.tex"));
  EXPECT_FALSE(samePath("/a/Doc.tex", "/a/doc.tex"));
}

TEST(SystemPosix, FullPathIsLexical) {
  EXPECT_EQ(fullPath("/a/b/../c/./d.tex"), "/a/c/d.tex");
  EXPECT_EQ(fullPath("/a//b"), "/a/b");
  EXPECT_EQ(fullPath("/.."), "/");
}

// Replaces PATH for the life of the object.
class ScopedPath {
public:
  explicit ScopedPath(const std::string& value) {
    // Copied before setenv runs, because getenv's pointer may not stay valid after the variable
    // changes.
    if (const char* old = std::getenv("PATH")) saved_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() { ::setenv("PATH", saved_.c_str(), 1); }

private:
  std::string saved_;
};

TEST(SystemPosix, GsviewIsGvFoundOnPath) {
  testing_support::TempDir dir;
  std::string notExecutable = dir.file("plain");
  std::string bin = dir.file("bin");
  testing_support::writeFile(notExecutable + "/gv", "#!/bin/sh\n");
  testing_support::writeFile(bin + "/gv", "#!/bin/sh\n");
  ::chmod((bin + "/gv").c_str(), 0755);
  ::mkdir(dir.file("gvdir").c_str(), 0755);
  ::mkdir(dir.file("gvdir/gv").c_str(), 0755);  // a directory named gv
  {
    // Only the last entry qualifies: the others are relative, hold a gv without execute
    // permission, hold a directory named gv, or are empty.
    ScopedPath path("relative:" + notExecutable + ":" + dir.file("gvdir") + "::" + bin);
    EXPECT_EQ(findGsview(), bin + "/gv");
  }
  {
    ScopedPath path(notExecutable + ":" + dir.file("gvdir"));
    EXPECT_EQ(findGsview(), "gv");
  }
  // Whether a tool is there (biber) is asked the same way.
  {
    ScopedPath path("relative:" + notExecutable + ":" + bin);
    EXPECT_TRUE(programOnPath("gv"));
    EXPECT_FALSE(programOnPath("no-such-program-here"));
  }
  {
    ScopedPath path(notExecutable + ":" + dir.file("gvdir"));
    EXPECT_FALSE(programOnPath("gv"));
  }
}

TEST(SystemPosix, FullPathKeepsATrailingSeparatorOnlyWhenGiven) {
  EXPECT_EQ(fullPath("/a/b/."), "/a/b");
  EXPECT_EQ(fullPath("/a/b/"), "/a/b/");
  // Normalising gives "/a/", and the slash is dropped because the name given ends in a dot.
  EXPECT_EQ(fullPath("/a/b/.."), "/a");
}
